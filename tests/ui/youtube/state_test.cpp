/*
 * Tests the YouTube panel state without threads or network: Fakes records launched connections,
 * shell openings and textures, and each FakeTask lets a test queue events or close the worker.
 * Tests start an operation through f.start or begin_task, queue events, call poll_youtube_task to
 * drain and apply them, then compare the state fields. A parameterized table covers event
 * sequences per operation kind. Further tests cover the start-up check, replacing a running
 * operation, avatar textures, choosing the upload file, the ready check and the status texts.
 */
#include <gtest/gtest.h>

#include <map>

#include "youtube_fakes.hpp"

namespace velko::ui {
namespace {

using namespace test;
namespace ev = youtube::event;

// The first poll launches exactly one non-interactive check and clears check_on_start; once that
// check ends, later polls launch nothing.
TEST(YouTubeStateStart, FirstFrameStartsOneCheckAndLaterFramesNone) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  EXPECT_TRUE(s.check_on_start);
  auto ctx = f.context();
  poll_youtube_task(s, ctx);
  ASSERT_EQ(f.connects.size(), 1u);
  EXPECT_FALSE(f.connects[0].interactive);
  ASSERT_TRUE(s.task);
  EXPECT_EQ(s.task_kind, TaskKind::Check);
  EXPECT_FALSE(s.check_on_start);
  // The check ends with no stored sign-in: no channel, no message.
  f.tasks.back().send(ev::Connected{std::optional<youtube::Channel>()});
  // The first poll drains the Connected event and ends the task; the rest show that no second
  // check starts.
  for (int i = 0; i < 3; ++i) poll_youtube_task(s, ctx);
  EXPECT_EQ(f.connects.size(), 1u);
  EXPECT_FALSE(s.task);
  EXPECT_FALSE(s.channel);
  EXPECT_FALSE(s.account_message);
}

// Without a client no check is scheduled, and the ready check names the missing client.
TEST(YouTubeStateStart, WithoutClientNothingStarts) {
  Fakes f;
  YouTubeState s = new_youtube_state(nullptr);
  EXPECT_FALSE(s.check_on_start);
  auto ctx = f.context();
  poll_youtube_task(s, ctx);
  EXPECT_TRUE(f.connects.empty());
  EXPECT_FALSE(s.task);
  auto ready = check_youtube_ready(s);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "В этой сборке отсутствует клиент YouTube.");
}

// A launch failure leaves no task and puts the failure text into the account message.
TEST(YouTubeStateStart, FailedLaunchOfTheCheckIsShownInTheAccountWindow) {
  Fakes f;
  f.spawn_failure = "Не удалось запустить задачу YouTube. нет потоков";
  YouTubeState s = new_youtube_state(f.client);
  poll_youtube_task(s, f.context());
  EXPECT_FALSE(s.task);
  EXPECT_EQ(s.account_message, f.spawn_failure);
}

// One operation fed a sequence of events; what the state holds afterwards.
struct SequenceCase {
  // Becomes the test's name suffix, so it must be unique and a valid identifier.
  const char* name = "";
  TaskKind kind = TaskKind::Check;
  std::vector<youtube::TaskEvent> events;
  bool close_after = false;         // the worker goes away after the events
  bool shell_fails = false;         // the browser does not open
  bool press_cancel_first = false;  // "Отмена" before the events arrive
  // Messages set after the operation starts, because starting clears the slot of the new kind.
  std::optional<std::string> account_before, upload_before;
  // Seeds a channel titled "Old" and one uploaded entry for another file.
  bool channel_before = false;
  // Expected:
  bool running = false;
  std::optional<std::string> account, upload;
  std::optional<std::string> channel_title;
  std::size_t uploaded = 0;  // entries in the list afterwards
  // Expected consent; the test starts with consent given.
  bool consent = true;
  std::vector<std::string> opened;
  // Progress still shown after the poll; a finished or failed operation leaves none.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
};

// Every other field keeps its default: the operation ended, no messages, no channel, no uploads,
// consent kept, nothing opened.
SequenceCase make_case(const char* name, TaskKind kind, std::vector<youtube::TaskEvent> events) {
  SequenceCase c;
  c.name = name;
  c.kind = kind;
  c.events = std::move(events);
  return c;
}

// The id is "UC" plus the title, so chan("Мой") has id "UCМой".
youtube::Channel chan(std::string title) { return youtube::Channel{"UC" + title, title, std::nullopt}; }
youtube::TaskEvent connected(youtube::Channel c) { return ev::Connected{std::optional<youtube::Channel>(std::move(c))}; }
// A Connected event carrying an error instead of a channel.
youtube::TaskEvent connect_failed(std::string m) { return ev::Connected{fail(std::move(m))}; }
youtube::TaskEvent uploaded_ok(std::string link) {
  return ev::Uploaded{youtube::UploadedVideo{std::move(link), youtube::Privacy::Unlisted}};
}
youtube::TaskEvent upload_failed(std::string m) { return ev::Uploaded{fail(std::move(m))}; }

const std::string kAuthUrl = "https://accounts.google.com/o/oauth2/v2/auth?x=1";

// One case per event sequence; each block sets only what differs from the defaults.
std::vector<SequenceCase> sequence_cases() {
  std::vector<SequenceCase> c;
  {
    SequenceCase x = make_case("SignInConnects", TaskKind::SignIn, {ev::OpenBrowser{kAuthUrl}, connected(chan("Канал"))});
    x.opened = {kAuthUrl};
    x.channel_title = "Канал";
    c.push_back(x);
  }
  {
    // Several events in one frame are applied in order; the drain stops at the
    // final one (a later stray event is not read).
    SequenceCase x = make_case("DrainStopsAtFinalEvent", TaskKind::Check,
                   {connected(chan("A")), ev::Disconnected{}});
    x.channel_title = "A";
    c.push_back(x);
  }
  {
    // The shell failure wins: the message becomes "Не удалось открыть браузер. " plus the shell's
    // error, and the operation still ends; the link counts as opened.
    SequenceCase x = make_case("BrowserFailureStopsSignInAndKeepsItsMessage", TaskKind::SignIn,
                   {ev::OpenBrowser{kAuthUrl}, connect_failed("Вход в Google отменён.")});
    x.shell_fails = true;
    x.opened = {kAuthUrl};
    x.account = "Не удалось открыть браузер. нет браузера";
    c.push_back(x);
  }
  {
    // A link of the account window that failed during the sign-in must not hide
    // the sign-in's own failure.
    SequenceCase x = make_case("LinkFailureDuringSignInGivesWayToItsFailure", TaskKind::SignIn,
                   {ev::OpenBrowser{kAuthUrl}, connect_failed("Google отклонил вход.")});
    x.account_before = "Не удалось открыть браузер. ссылка";
    x.opened = {kAuthUrl};
    x.account = "Google отклонил вход.";
    c.push_back(x);
  }
  {
    // After cancelling, OpenBrowser opens nothing; with no final event the task stays.
    SequenceCase x = make_case("OpenBrowserAfterCancelOpensNothing", TaskKind::SignIn,
                   {ev::OpenBrowser{kAuthUrl}});
    x.press_cancel_first = true;
    x.running = true;
    c.push_back(x);
  }
  {
    // A check that finds no token removes the channel without a message and keeps the upload list.
    SequenceCase x = make_case("CheckWithoutTokenClearsChannelQuietly", TaskKind::Check,
                   {ev::Connected{std::optional<youtube::Channel>()}});
    x.channel_before = true;
    x.uploaded = 1;
    c.push_back(x);
  }
  {
    // The result is added beside the earlier entry (2 in all), the channel stays and the progress
    // is cleared.
    SequenceCase x = make_case("UploadProgressThenResult", TaskKind::Upload,
                   {ev::Progress{10, 100}, ev::Progress{100, 100}, uploaded_ok("https://youtu.be/abc")});
    x.channel_before = true;
    x.channel_title = "Old";
    x.uploaded = 2;
    c.push_back(x);
  }
  {
    // A progress event alone keeps the task running and is stored as (10,100).
    SequenceCase x = make_case("UploadProgressWhileRunning", TaskKind::Upload, {ev::Progress{10, 100}});
    x.running = true;
    x.channel_before = true;
    x.channel_title = "Old";
    x.progress = std::make_pair<std::uint64_t, std::uint64_t>(10, 100);
    x.uploaded = 1;
    c.push_back(x);
  }
  {
    // Disconnected clears the channel and the list; the earlier account message stays and the
    // failure goes to the upload slot.
    SequenceCase x = make_case("DisconnectedDuringUploadClearsChannelAndList", TaskKind::Upload,
                   {ev::Disconnected{}, upload_failed("Подключите канал YouTube заново.")});
    x.channel_before = true;
    x.account_before = "старое";
    x.account = "старое";
    x.upload = "Подключите канал YouTube заново.";
    c.push_back(x);
  }
  {
    // The worker closes without a final event: the upload slot gets the no-result message and the
    // progress is dropped.
    SequenceCase x = make_case("WorkerGoneDuringUpload", TaskKind::Upload, {ev::Progress{1, 2}});
    x.close_after = true;
    x.channel_before = true;
    x.channel_title = "Old";
    x.upload = "Задача YouTube завершилась без результата.";
    x.uploaded = 1;
    c.push_back(x);
  }
  {
    // The same ending for a check puts the no-result message into the account slot.
    SequenceCase x = make_case("WorkerGoneDuringCheck", TaskKind::Check, {});
    x.close_after = true;
    x.account = "Задача YouTube завершилась без результата.";
    c.push_back(x);
  }
  {
    // A successful revoke clears the channel, the upload list and consent.
    SequenceCase x = make_case("RevokedClearsChannelListAndConsent", TaskKind::Revoke, {ev::Revoked{{}}});
    x.channel_before = true;
    x.consent = false;
    c.push_back(x);
  }
  {
    // A failed revoke keeps the channel, the list and consent and shows the error in the account
    // slot.
    SequenceCase x = make_case("RevokeFailureKeepsChannel", TaskKind::Revoke, {ev::Revoked{fail("Google не ответил.")}});
    x.channel_before = true;
    x.channel_title = "Old";
    x.account = "Google не ответил.";
    x.uploaded = 1;
    c.push_back(x);
  }
  {
    // A new upload failure overwrites an older upload message.
    SequenceCase x = make_case("UploadFailureReplacesEarlierUploadMessage", TaskKind::Upload,
                   {upload_failed("Загрузка отменена.")});
    x.channel_before = true;
    x.channel_title = "Old";
    x.upload_before = "раньше";
    x.upload = "Загрузка отменена.";
    x.uploaded = 1;
    c.push_back(x);
  }
  return c;
}

class EventSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(EventSequences, LeaveTheStateAsExpected) {
  // Every event is queued before a single poll, so that poll must drain them in order, and an
  // ended operation must leave its cancel flag set and stopping cleared.
  const SequenceCase& c = GetParam();
  Fakes f;
  f.shell.fail_with = c.shell_fails ? std::optional<std::string>("нет браузера") : std::nullopt;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  s.consent_given = true;
  // An upload result is kept only when a file is set; ResultWithoutFileIsDropped shows the other
  // case.
  s.upload_file = std::filesystem::path("clip.mp4");
  if (c.channel_before) {
    s.channel = make_connected_channel(chan("Old"), nullptr);
    s.uploaded.push_back(UploadedFile{"other.mp4", youtube::UploadedVideo{"https://youtu.be/o", std::nullopt}});
  }
  FakeTask& t = f.start(s, c.kind);
  // Messages that arrived after the operation started.
  s.account_message = c.account_before;
  s.upload_message = c.upload_before;
  if (c.press_cancel_first) {
    cancel_youtube_task(s);
    // stopping is set by hand next to the cancel call.
    s.stopping = true;
  }
  for (const auto& e : c.events) t.send(e);
  if (c.close_after) t.close();
  auto ctx = f.context();
  poll_youtube_task(s, ctx);
  EXPECT_EQ(s.task.has_value(), c.running);
  if (!c.running) {
    EXPECT_FALSE(s.stopping);
    EXPECT_TRUE(t.cancel->load()) << "an ended operation's flag is set";
  }
  EXPECT_EQ(s.account_message, c.account);
  EXPECT_EQ(s.upload_message, c.upload);
  EXPECT_EQ(s.channel ? std::optional<std::string>(s.channel->title) : std::nullopt, c.channel_title);
  EXPECT_EQ(s.uploaded.size(), c.uploaded);
  EXPECT_EQ(s.consent_given, c.consent);
  EXPECT_EQ(f.shell.opened, c.opened);
  EXPECT_EQ(s.progress, c.progress);
}

INSTANTIATE_TEST_SUITE_P(YouTubeState, EventSequences, ::testing::ValuesIn(sequence_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed launch keeps the running check and the account message and puts the error into the
// upload slot of the requested kind. A successful start sets the old operation's cancel flag and
// clears only the new kind's slot; for a sign-in that is the account message.
TEST(YouTubeStateTasks, BeginTaskReplacesTheRunningOperationOrKeepsItOnLaunchFailure) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  FakeTask& check = f.start(s, TaskKind::Check);
  s.account_message = "прежнее";
  begin_task(s, TaskKind::Upload, fail("Не удалось запустить задачу YouTube. x"));
  EXPECT_EQ(s.task_kind, TaskKind::Check);
  EXPECT_EQ(s.upload_message, "Не удалось запустить задачу YouTube. x");
  EXPECT_EQ(s.account_message, "прежнее");
  EXPECT_FALSE(check.cancel->load());
  FakeTask& sign_in = f.start(s, TaskKind::SignIn);
  EXPECT_TRUE(check.cancel->load()) << "the replaced operation is asked to stop";
  EXPECT_FALSE(sign_in.cancel->load());
  EXPECT_EQ(s.task_kind, TaskKind::SignIn);
  EXPECT_FALSE(s.account_message) << "a new operation clears its slot";
  EXPECT_EQ(s.upload_message, "Не удалось запустить задачу YouTube. x");
}

// 64x64x4 avatar bytes make one texture named kAvatarTextureName; a successful revoke releases it
// along with the channel.
TEST(YouTubeStateTasks, AvatarTextureIsMadeAndReleasedWithTheChannel) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  youtube::Channel c = chan("Av");
  c.avatar = std::vector<std::uint8_t>(64 * 64 * 4, 0x80);
  f.start(s, TaskKind::Check).send(connected(c));
  poll_youtube_task(s, f.context());
  ASSERT_TRUE(s.channel && s.channel->avatar);
  ASSERT_EQ(f.textures->made.size(), 1u);
  EXPECT_EQ(f.textures->made[0], std::string(kAvatarTextureName));
  EXPECT_TRUE(f.textures->released.empty());
  f.start(s, TaskKind::Revoke).send(ev::Revoked{{}});
  poll_youtube_task(s, f.context());
  EXPECT_FALSE(s.channel);
  EXPECT_EQ(f.textures->released.size(), 1u);
}

TEST(YouTubeUploadFile, SameFileKeepsTheFormAnotherResetsIt) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  s.account_window_open = true;
  // Choosing a file opens the upload window, closes the account window and takes the title from
  // the file name without its extension.
  set_upload_file(s, platform::path_from_utf8("C:\\Видео\\Velko\\клип.mp4"));
  EXPECT_TRUE(s.upload_window_open);
  EXPECT_FALSE(s.account_window_open);
  #ifdef _WIN32
  EXPECT_EQ(s.form.title, "клип");
#else
  // Off Windows the backslashes belong to the name, so only the extension is removed.
  EXPECT_EQ(s.form.title, "C:\\Видео\\Velko\\клип");  // a backslash is no separator here
#endif
  EXPECT_EQ(s.form.privacy, youtube::Privacy::Private);
  s.form.title = "Мой ролик";
  s.form.description = "текст";
  s.form.privacy = youtube::Privacy::Public;
  s.audience = true;
  s.link_copied = true;
  s.upload_message = "старое";
  // The same file written differently: the edits stay.
  set_upload_file(s, platform::path_from_utf8("C:\\Видео\\.\\Velko\\\\клип.mp4"));
  EXPECT_EQ(s.form.title, "Мой ролик");
  EXPECT_EQ(s.form.description, "текст");
  EXPECT_EQ(s.audience, true);
  EXPECT_EQ(s.form.privacy, youtube::Privacy::Public);
  EXPECT_FALSE(s.link_copied);
  EXPECT_FALSE(s.upload_message);
  // Case differs: another file.
  set_upload_file(s, platform::path_from_utf8("C:\\Видео\\Velko\\КЛИП.mp4"));
  EXPECT_EQ(s.form.description, "");
  EXPECT_FALSE(s.audience);
  EXPECT_EQ(s.form.privacy, youtube::Privacy::Private);
}

// During a sign-in a new file is taken and opens the window; during an upload the call changes
// nothing.
TEST(YouTubeUploadFile, IgnoredDuringAnUploadAcceptedDuringOtherOperations) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  f.start(s, TaskKind::SignIn);
  set_upload_file(s, "a.mp4");
  EXPECT_TRUE(s.upload_window_open);
  EXPECT_EQ(s.upload_file, std::filesystem::path("a.mp4"));
  s.upload_window_open = false;
  f.start(s, TaskKind::Upload);
  set_upload_file(s, "b.mp4");
  EXPECT_FALSE(s.upload_window_open);
  EXPECT_EQ(s.upload_file, std::filesystem::path("a.mp4"));
}

// A result is found by its file: the lower-case drive letter, forward slashes, doubled separator
// and "." still find it, but a name that differs in case does not.
TEST(YouTubeUploadFile, ResultIsFoundForItsFileAgainAfterAnotherWasSet) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  s.channel = make_connected_channel(chan("C"), nullptr);
  set_upload_file(s, "C:\\out\\one.mp4");
  f.start(s, TaskKind::Upload).send(uploaded_ok("https://youtu.be/one"));
  poll_youtube_task(s, f.context());
  ASSERT_EQ(s.uploaded.size(), 1u);
  ASSERT_TRUE(find_upload_result(s));
  EXPECT_EQ(find_upload_result(s)->link, "https://youtu.be/one");
  set_upload_file(s, "C:\\out\\two.mp4");
  EXPECT_FALSE(find_upload_result(s));
  set_upload_file(s, "c:/out//./one.mp4");
  ASSERT_TRUE(find_upload_result(s));
  EXPECT_EQ(find_upload_result(s)->link, "https://youtu.be/one");
  set_upload_file(s, "C:\\out\\One.mp4");
  EXPECT_FALSE(find_upload_result(s)) << "names compare case by case";
}

// An upload result with no file set is discarded.
TEST(YouTubeUploadFile, ResultWithoutFileIsDropped) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  f.start(s, TaskKind::Upload).send(uploaded_ok("https://youtu.be/x"));
  poll_youtube_task(s, f.context());
  EXPECT_TRUE(s.uploaded.empty());
  EXPECT_FALSE(find_upload_result(s));
}

// The checks run in order: a running operation first, then a missing channel; success returns the
// channel's id and title and the client.
TEST(YouTubeReadyCheck, ReasonsInOrder) {
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  s.check_on_start = false;
  s.channel = make_connected_channel(chan("Мой"), nullptr);
  f.start(s, TaskKind::Check);
  EXPECT_EQ(check_youtube_ready(s).error(), "Дождитесь завершения текущей операции YouTube.");
  s.task.reset();
  auto ready = check_youtube_ready(s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->channel_id, "UCМой");
  EXPECT_EQ(ready->channel_title, "Мой");
  EXPECT_EQ(ready->client, f.client);
  s.channel.reset();
  EXPECT_EQ(check_youtube_ready(s).error(), "Войдите через Google в панели YouTube.");
}

// With stopping set, a sign-in shows "Остановка…" instead of its waiting text.
TEST(YouTubeStatus, TextsPerKind) {
  EXPECT_EQ(task_status_text(TaskKind::Check, false), "Проверяем подключение…");
  EXPECT_EQ(task_status_text(TaskKind::SignIn, false), "Ждём вход через Google…");
  EXPECT_EQ(task_status_text(TaskKind::SignIn, true), "Остановка…");
  EXPECT_EQ(task_status_text(TaskKind::Upload, false), "Идёт загрузка видео…");
  EXPECT_EQ(task_status_text(TaskKind::Revoke, false), "Отзываем доступ Google…");
}

}  // namespace
}  // namespace velko::ui
