/*
 * Tests for the YouTube account and upload windows, in two layers. The pure rule functions are
 * checked from tables of states: which channel part and buttons the account window shows, when the
 * upload button is enabled and what it says, and how progress is written. The fixture then draws
 * the real windows frame by frame against the fakes, and finds widgets through the accessibility
 * nodes by their labels. It clicks them at their centres and checks both the state they change and
 * the calls recorded by the fakes. Task events reach the state only through poll_youtube_task, so
 * each test sends an event, polls, and then draws.
 */
#include <gtest/gtest.h>

#include "ui/ui_fixture.hpp"
#include "ui/youtube/youtube_windows.hpp"
#include "youtube_fakes.hpp"

namespace velko::ui {
namespace {

using namespace test;
namespace ev = youtube::event;

// The channel id is "UC" followed by the title, so a test can look for the id text on screen, as
// with "UCМой канал".
youtube::Channel chan(std::string title) { return youtube::Channel{"UC" + title, title, std::nullopt}; }

// --- Rules ---

struct AccountCase {
  // One table row: the state to build, then the expected channel part and the five button flags in
  // AccountButtons order: sign_in_shown, sign_in_enabled, cancel_shown, cancel_enabled,
  // disconnect_shown.
  const char* name;
  // client selects a real or a null Google client; message sets any non-empty account_message.
  bool client, channel, consent, stopping, message;
  // An empty optional means no task is running; otherwise a fed task of this kind is installed
  // through Fakes::start.
  std::optional<TaskKind> running;
  ChannelPart part;
  AccountButtons buttons;
};

TEST(YouTubeAccountRules, ChannelPartAndButtons) {
  const AccountCase cases[] = {
      {"signed out, no consent", true, false, false, false, false, {}, ChannelPart::SignInPrompt,
       {true, false, false, false, false}},
      {"signed out, consent", true, false, true, false, false, {}, ChannelPart::SignInPrompt,
       {true, true, false, false, false}},
      {"start-up check", true, false, true, false, false, TaskKind::Check, ChannelPart::Nothing,
       {true, false, false, false, false}},
      {"signing in", true, false, true, false, false, TaskKind::SignIn, ChannelPart::Nothing,
       {true, false, true, true, false}},
      {"signing in, stopping", true, false, true, true, false, TaskKind::SignIn, ChannelPart::Nothing,
       {true, false, true, false, false}},
      {"failed check leaves a message", true, false, false, false, true, {}, ChannelPart::SignInPrompt,
       {true, false, false, false, true}},
      {"connected", true, true, true, false, false, {}, ChannelPart::Card, {false, false, false, false, true}},
      {"connected, revoking", true, true, true, false, false, TaskKind::Revoke, ChannelPart::Card,
       {false, false, false, false, false}},
      {"no client", false, false, true, false, true, {}, ChannelPart::NoClient, {false, false, false, false, false}},
      {"no client, no message", false, false, false, false, false, {}, ChannelPart::NoClient,
       {false, false, false, false, false}},
  };
  // Each row builds a fresh Fakes and state, so tasks and flags from one row cannot leak into the
  // next.
  for (const AccountCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    // A null client stands for the case with no client configured, which the table expects to show
    // ChannelPart::NoClient whatever the other flags are.
    YouTubeState s = new_youtube_state(c.client ? f.client : nullptr);
    if (c.channel) s.channel = make_connected_channel(chan("K"), nullptr);
    if (c.running) f.start(s, *c.running);
    s.consent_given = c.consent;
    s.stopping = c.stopping;
    if (c.message) s.account_message = "Сбой";
    // Only disconnect_shown is checked among the disconnect flags; the table's rows compare
    // exactly the five fields listed above.
    EXPECT_EQ(account_channel_part(s), c.part);
    const AccountButtons b = account_buttons(s);
    EXPECT_EQ(b.sign_in_shown, c.buttons.sign_in_shown);
    EXPECT_EQ(b.sign_in_enabled, c.buttons.sign_in_enabled);
    EXPECT_EQ(b.cancel_shown, c.buttons.cancel_shown);
    EXPECT_EQ(b.cancel_enabled, c.buttons.cancel_enabled);
    EXPECT_EQ(b.disconnect_shown, c.buttons.disconnect_shown);
  }
}

TEST(YouTubeUploadRules, MainButtonAndItsEnableRule) {
  Fakes f;
  // Builds a state that is ready to upload: a connected channel, a chosen file and an answered
  // audience. In this state the main button is Upload and is enabled, and each spoil below breaks
  // exactly one of these conditions.
  auto base = [&] {
    YouTubeState s = new_youtube_state(f.client);
    s.channel = make_connected_channel(chan("K"), nullptr);
    set_upload_file(s, "C:\\v\\clip.mp4");
    s.audience = false;
    return s;
  };
  {
    YouTubeState s = base();
    UploadButtons b = upload_buttons(s, false);
    EXPECT_EQ(b.main, UploadMainButton::Upload);
    EXPECT_EQ(b.main_label, "Загрузить на YouTube");
    EXPECT_TRUE(b.main_enabled);
    EXPECT_FALSE(b.cancel_shown);
    EXPECT_TRUE(b.close_enabled);
    // The second argument is the Auto-scenario flag, and while it is true the main button is
    // disabled even though the state itself is ready.
    EXPECT_FALSE(upload_buttons(s, true).main_enabled) << "the Auto scenario runs";
  }
  struct Spoil {
    const char* name;
    void (*spoil)(YouTubeState&);
  };
  // The limits are checked one past the edge: a title of 101 characters and a description of 5001
  // are refused. A title of only spaces counts as blank, and an angle bracket in the description
  // is refused too.
  const Spoil spoils[] = {
      {"no audience", [](YouTubeState& s) { s.audience.reset(); }},
      {"no file", [](YouTubeState& s) { s.upload_file.reset(); }},
      {"blank title", [](YouTubeState& s) { s.form.title = "   "; }},
      {"long title", [](YouTubeState& s) { s.form.title = std::string(101, 'a'); }},
      {"long description", [](YouTubeState& s) { s.form.description = std::string(5001, 'a'); }},
      {"angle bracket", [](YouTubeState& s) { s.form.description = "a<b"; }},
  };
  for (const Spoil& sp : spoils) {
    SCOPED_TRACE(sp.name);
    YouTubeState s = base();
    sp.spoil(s);
    EXPECT_FALSE(upload_buttons(s, false).main_enabled);
  }
  {
    YouTubeState s = base();
    // Any running task, even a check, disables the upload, but only an Upload task hides the close
    // button and offers cancel.
    f.start(s, TaskKind::Check);
    EXPECT_FALSE(upload_buttons(s, false).main_enabled) << "another operation runs";
    EXPECT_TRUE(upload_buttons(s, false).close_enabled);
    EXPECT_FALSE(upload_buttons(s, false).cancel_shown);
  }
  {
    YouTubeState s = base();
    f.start(s, TaskKind::Upload);
    UploadButtons b = upload_buttons(s, false);
    EXPECT_FALSE(b.close_enabled);
    EXPECT_TRUE(b.cancel_shown);
    EXPECT_TRUE(b.cancel_enabled);
    // Once a stop has been requested, cancel stays shown but can no longer be pressed.
    s.stopping = true;
    EXPECT_FALSE(upload_buttons(s, false).cancel_enabled);
  }
  {
    YouTubeState s = base();
    s.channel.reset();
    EXPECT_EQ(upload_buttons(s, false).main, UploadMainButton::ConnectChannel);
    EXPECT_EQ(upload_buttons(s, false).main_label, "Подключить канал");
  }
  {
    YouTubeState s = base();
    // A finished upload for the current file turns the main button into CopyLink. The recorded
    // path uses forward slashes while base chose the file with backslashes, and the test still
    // expects a match.
    s.uploaded.push_back(UploadedFile{"C:/v/clip.mp4", youtube::UploadedVideo{"https://youtu.be/x", {}}});
    s.channel.reset();  // the result still shows without a channel
    EXPECT_EQ(upload_buttons(s, false).main, UploadMainButton::CopyLink);
    EXPECT_EQ(upload_buttons(s, false).main_label, "Копировать ссылку");
    s.link_copied = true;
    EXPECT_EQ(upload_buttons(s, false).main_label, "Ссылка скопирована");
  }
}

TEST(YouTubeUploadRules, ProgressDisplay) {
  // With a zero total the label shows zeros instead of failing. Sizes are shown in decimal
  // megabytes: 12'340'000 bytes is 12.3, and 104'857'600 bytes is 104.86, which rounds to 104.9.
  EXPECT_EQ(upload_progress_label(0, 0), "0.0 / 0.0 МБ");
  EXPECT_EQ(upload_progress_label(12'340'000, 104'857'600), "12.3 / 104.9 МБ");
  // A zero total gives a fraction of 0 rather than dividing by zero.
  EXPECT_FLOAT_EQ(upload_progress_fraction(5, 0), 0.0f);
  EXPECT_FLOAT_EQ(upload_progress_fraction(25, 100), 0.25f);
}

// Every link the windows can open must pass platform::is_https_link; otherwise the opener would
// refuse it.
TEST(YouTubeLinks, AllAreHttpsLinksTheOpenerAccepts) {
  for (auto list : {product_links(), provider_links()})
    for (const LinkSpec& l : list) EXPECT_TRUE(platform::is_https_link(l.url)) << l.url;
  EXPECT_TRUE(platform::is_https_link(kYouTubeTermsUrl));
}

// --- Frames ---

class YouTubeWindows : public UiTest {
 protected:
  // Declared before s and ctx, because members are initialised in declaration order and both of
  // them read f.
  Fakes f;
  YouTubeState s = new_youtube_state(f.client);
  YouTubeContext ctx = f.context();
  Palette p = Palette::for_theme(settings::Theme::Dark);
  // Passed to the windows on each frame; tests set it to draw the Auto-scenario state.
  bool auto_running = false;

  void SetUp() override {
    UiTest::SetUp();
    // Cleared before any frame is drawn, so the only tasks running are the ones a test starts
    // itself.
    s.check_on_start = false;
  }
  std::function<void()> body() {
    return [this] { show_youtube_windows(s, ctx, p, auto_running); };
  }
  // The window fits its content and centres itself over a few frames.
  void draw(int frames = 5) {
    for (int i = 0; i < frames; ++i) frame(body());
  }
  // Searches the nodes of the last drawn frame, so callers draw first and then look; an exact
  // label match is required.
  const AccessNode* find(std::string_view label) {
    for (const AccessNode& n : access_nodes())
      if (n.label == label) return &n;
    return nullptr;
  }
  bool shown(std::string_view label) { return find(label) != nullptr; }
  bool enabled(std::string_view label) {
    const AccessNode* n = find(label);
    return n && n->enabled;
  }
  // Draws first so that node positions are current, then clicks at the centre of the node's
  // rectangle. A failed ASSERT ends only this helper, so the test goes on and reports further
  // failures.
  void click(std::string_view label) {
    draw();
    const AccessNode* n = find(label);
    ASSERT_TRUE(n) << label;
    const ImVec2 c((n->min.x + n->max.x) / 2, (n->min.y + n->max.y) / 2);
    click_at(c, body());
  }
  // Holds the key down for one frame and releases it in the next, so the UI sees a full press.
  void press_escape() {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiKey_Escape, true);
    frame(body());
    io.AddKeyEvent(ImGuiKey_Escape, false);
    frame(body());
  }
  // The audience is left unanswered, so the upload button stays disabled until a test answers it.
  void upload_ready() {
    s.channel = make_connected_channel(chan("Канал"), nullptr);
    set_upload_file(s, platform::path_from_utf8("C:/Видео/клип.mp4"));
  }
};

// Walks through the whole sign-in path: consent enables the button, and the click spawns one
// interactive connect of kind SignIn. Cancel then sets stopping and raises the task's shared
// cancel flag.
TEST_F(YouTubeWindows, ConsentEnablesSignInWhichStartsAnInteractiveConnect) {
  s.account_window_open = true;
  draw();
  EXPECT_TRUE(shown("Войдите через Google, чтобы подключить канал."));
  ASSERT_TRUE(shown("Войти через Google"));
  EXPECT_FALSE(enabled("Войти через Google"));
  click("Принимаю условия и политику Velko");
  EXPECT_TRUE(s.consent_given);
  draw();
  EXPECT_TRUE(enabled("Войти через Google"));
  click("Войти через Google");
  ASSERT_EQ(f.connects.size(), 1u);
  EXPECT_TRUE(f.connects[0].interactive);
  ASSERT_TRUE(s.task);
  EXPECT_EQ(s.task_kind, TaskKind::SignIn);
  draw();
  EXPECT_TRUE(shown("Ждём вход через Google…"));
  EXPECT_FALSE(enabled("Войти через Google"));
  click("Отмена");
  EXPECT_TRUE(s.stopping);
  // The cancel flag is shared between the YouTubeTask in the state and the FakeTask that Fakes
  // keeps, so the test can see the request.
  EXPECT_TRUE(f.tasks.back().cancel->load());
  draw();
  EXPECT_TRUE(shown("Остановка…"));
  EXPECT_FALSE(enabled("Отмена"));
}

TEST_F(YouTubeWindows, StartUpCheckShowsItsStatusAndNoLiveSignIn) {
  s.account_window_open = true;
  s.consent_given = true;
  f.start(s, TaskKind::Check);
  draw();
  EXPECT_TRUE(shown("Проверяем подключение…"));
  // Its spinner keeps turning while nothing else happens: it asks for timed frames.
  (void)take_timed_frame_request();
  draw(1);
  EXPECT_TRUE(take_timed_frame_request());
  EXPECT_FALSE(enabled("Войти через Google"));
  EXPECT_FALSE(shown("Принимаю условия и политику Velko"));
  EXPECT_FALSE(shown("Отключить Google"));
}

// A connected channel shows its title and id instead of sign-in. Disconnect spawns one revoke and
// shows its status in place of the button.
TEST_F(YouTubeWindows, ConnectedChannelCardAndDisconnect) {
  s.account_window_open = true;
  s.channel = make_connected_channel(chan("Мой канал"), nullptr);
  draw();
  EXPECT_TRUE(shown("Мой канал"));
  EXPECT_TRUE(shown("UCМой канал"));
  EXPECT_FALSE(shown("Войти через Google"));
  click("Отключить Google");
  EXPECT_EQ(f.revokes, 1);
  EXPECT_EQ(s.task_kind, TaskKind::Revoke);
  draw();
  EXPECT_TRUE(shown("Отзываем доступ Google…"));
  EXPECT_FALSE(shown("Отключить Google"));
}

// Opening a link goes through the shell. A shell failure is prefixed with the browser message,
// stored as account_message and shown, and with a message present the disconnect button appears.
TEST_F(YouTubeWindows, LinksOpenThroughTheShellAndFailuresAreShown) {
  s.account_window_open = true;
  draw();
  click("Политика Velko");
  ASSERT_EQ(f.shell.opened.size(), 1u);
  EXPECT_EQ(f.shell.opened[0], kVelkoPrivacyUrl);
  EXPECT_FALSE(s.account_message);
  // The section with the Google permissions link is collapsed until its header is clicked.
  EXPECT_FALSE(shown("Разрешения Google")) << "the section starts closed";
  click("Конфиденциальность и условия");
  EXPECT_TRUE(shown(kDataUseNotice));
  f.shell.fail_with = "Код оболочки Windows 2.";
  click("Разрешения Google");
  EXPECT_EQ(f.shell.opened.back(), kGooglePermissionsUrl);
  EXPECT_EQ(s.account_message, "Не удалось открыть браузер. Код оболочки Windows 2.");
  draw();
  EXPECT_TRUE(shown("Не удалось открыть браузер. Код оболочки Windows 2."));
  EXPECT_TRUE(shown("Отключить Google")) << "a message offers the revocation";
}

// The toolkit fits a window to its content a frame or two after the content
// changed. Each frame after which the window still moves or resizes asks the
// loop for the next one at once: the window comes to rest without waiting for
// input. At rest after the change it is centred across and its top edge is
// where it was, so what lay under the pointer is still there.
TEST_F(YouTubeWindows, AWindowWhoseContentChangesAsksForFramesUntilItRestsWithItsTopKept) {
  struct Case {
    const char* what;
    std::string_view window;
    std::function<void()> before;  // the window at rest before the change
    std::function<void()> change;  // between two frames
  };
  const Case cases[] = {
      {"the account window gets a message", kAccountWindowId, [&] { s.account_window_open = true; },
       [&] { s.account_message = "Не удалось открыть браузер. Код оболочки Windows 2."; }},
      {"the account window loses its message", kAccountWindowId,
       [&] {
         s.account_window_open = true;
         s.account_message = "Не удалось открыть браузер. Код оболочки Windows 2.";
       },
       [&] { s.account_message.reset(); }},
      {"the upload window gets a message", kUploadWindowId, [&] { upload_ready(); },
       [&] { s.upload_message = "Загрузка не удалась. Сервер ответил 500."; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's state is rebuilt for each case because every case shares one fixture, and a
    // window left from the last case would start at rest.
    s = new_youtube_state(f.client);
    s.check_on_start = false;
    c.before();
    // Ten frames let the window settle before its resting rectangle is measured.
    draw(10);
    (void)take_next_frame_request();
    const ImGuiWindow* before = ImGui::FindWindowByName(std::string(c.window).c_str());
    ASSERT_NE(before, nullptr);
    const ImRect at_rest = before->Rect();
    c.change();
    struct Seen {
      ImRect rect;
      bool asked;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 10; ++i) {
      frame(body());
      const ImGuiWindow* w = ImGui::FindWindowByName(std::string(c.window).c_str());
      ASSERT_NE(w, nullptr);
      // For each frame the window's rectangle is recorded together with whether that frame asked
      // for an immediate next frame.
      seen.push_back({w->Rect(), take_next_frame_request()});
    }
    int moves = 0;
    // A change between frames i and i+1 must have been asked for by frame i. For example, if the
    // rectangle differs between seen[0] and seen[1], seen[0].asked must be true.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
      const bool moved = !(seen[i].rect.Min.x == seen[i + 1].rect.Min.x && seen[i].rect.Min.y == seen[i + 1].rect.Min.y &&
                           seen[i].rect.Max.x == seen[i + 1].rect.Max.x && seen[i].rect.Max.y == seen[i + 1].rect.Max.y);
      moves += moved;
      EXPECT_TRUE(!moved || seen[i].asked) << "frame " << i << " left the window to move after it";
    }
    EXPECT_GT(moves, 0) << "the change did not resize the window";
    EXPECT_FALSE(seen.back().asked) << "at rest the window asks for nothing";
    const ImVec2 mid = seen.back().rect.GetCenter();
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    // Centring is checked across only, within one pixel, while the top edge must stay within one
    // pixel of where it rested.
    EXPECT_NEAR(mid.x, screen.x / 2, 1.0f);
    EXPECT_NEAR(seen.back().rect.Min.y, at_rest.Min.y, 1.0f) << "the top edge moved";
  }
}

// With an upload ready, the account window hides the upload window. Escape or the close button
// closes only the account window, and the upload window returns.
TEST_F(YouTubeWindows, EscapeAndCloseButtonCloseTheAccountWindowAndTheUploadWindowReturns) {
  upload_ready();
  s.account_window_open = true;
  draw();
  EXPECT_TRUE(shown("Политика Velko"));
  EXPECT_FALSE(shown("Данные ролика"));
  press_escape();
  EXPECT_FALSE(s.account_window_open);
  draw();
  EXPECT_TRUE(shown("Данные ролика"));
  EXPECT_TRUE(s.upload_window_open);
  s.account_window_open = true;
  draw();
  click("Закрыть окно");
  EXPECT_FALSE(s.account_window_open);
  EXPECT_TRUE(s.upload_window_open);
}

// With the Auto scenario running, the account window shows a notice and greys out its actions. The
// upload button is disabled as well, even though the state is ready.
TEST_F(YouTubeWindows, AutoScenarioGreysOutTheAccountWindowAndTheUpload) {
  upload_ready();
  s.audience = false;
  s.account_window_open = true;
  auto_running = true;
  draw();
  EXPECT_TRUE(shown("Сценарий «Авто» использует YouTube."));
  EXPECT_FALSE(enabled("Отключить Google"));
  EXPECT_FALSE(enabled("Политика Velko"));
  s.account_window_open = false;
  draw();
  EXPECT_FALSE(enabled("Загрузить на YouTube"));
}

// The title field's text mirrors s.form.title, and the privacy combo shows the current choice. An
// angle bracket in the title shows a warning that goes away once the text is fixed.
TEST_F(YouTubeWindows, FormFollowsTypingAndAudienceEnablesTheUpload) {
  upload_ready();
  draw();
  EXPECT_TRUE(shown("Файл: клип.mp4"));
  EXPECT_TRUE(shown("Канал: Канал"));
  EXPECT_TRUE(shown("ID: UCКанал"));
  const AccessNode* title = find("Название");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text, s.form.title);
  EXPECT_TRUE(shown("Приватный")) << "the privacy combo shows its label";
  EXPECT_FALSE(enabled("Загрузить на YouTube"));
  s.form.title = "a<b";
  draw();
  EXPECT_TRUE(shown("Название и описание не могут содержать < или >."));
  s.form.title = "Ролик";
  draw();
  EXPECT_FALSE(shown("Название и описание не могут содержать < или >."));
  // Answering the audience is the last condition, after which the upload spawns with the channel
  // id, the file, the title and the audience from the form.
  click("Для детей");
  EXPECT_EQ(s.audience, true);
  draw();
  ASSERT_TRUE(enabled("Загрузить на YouTube"));
  click("Загрузить на YouTube");
  ASSERT_EQ(f.uploads.size(), 1u);
  EXPECT_EQ(f.uploads[0].channel_id, "UCКанал");
  EXPECT_EQ(f.uploads[0].file, platform::path_from_utf8("C:/Видео/клип.mp4"));
  EXPECT_EQ(f.uploads[0].metadata.title, "Ролик");
  EXPECT_TRUE(f.uploads[0].metadata.made_for_kids);
  // Notifying subscribers and Private privacy are expected by default, since the test never set
  // them.
  EXPECT_TRUE(f.uploads[0].metadata.notify_subscribers);
  EXPECT_EQ(f.uploads[0].metadata.privacy, youtube::Privacy::Private);
  EXPECT_TRUE(uploading(s));
}

TEST_F(YouTubeWindows, PrivacyComboChoosesFromTheList) {
  upload_ready();
  draw();
  click("Приватный");
  ASSERT_TRUE(shown("Открытый")) << "the list is open";
  click("Открытый");
  EXPECT_EQ(s.form.privacy, youtube::Privacy::Public);
  EXPECT_TRUE(s.upload_window_open);
}

// An upload in progress locks both close buttons and Escape. A Progress event followed by a poll
// updates the label: 2'500'000 of 10'000'000 bytes shows as "2.5 / 10.0".
TEST_F(YouTubeWindows, UploadRunsWithProgressCannotCloseAndEndsWithTheLink) {
  upload_ready();
  s.audience = false;
  s.form.title = "Ролик";
  draw();
  click("Загрузить на YouTube");
  ASSERT_EQ(f.tasks.size(), 1u);
  draw();
  EXPECT_TRUE(shown("Название: Ролик"));
  EXPECT_TRUE(shown("Аудитория: не для детей"));
  EXPECT_TRUE(shown("Доступ: Приватный"));
  EXPECT_TRUE(shown("Проверяем канал и начинаем загрузку…"));
  EXPECT_FALSE(enabled("Закрыть"));
  EXPECT_FALSE(enabled("Закрыть окно"));
  press_escape();
  EXPECT_TRUE(s.upload_window_open);
  f.tasks[0].send(ev::Progress{2'500'000, 10'000'000});
  poll_youtube_task(s, ctx);
  draw();
  EXPECT_TRUE(shown("2.5 / 10.0 МБ"));
  click("Отмена");
  EXPECT_TRUE(s.stopping);
  draw();
  EXPECT_FALSE(enabled("Отмена"));
  EXPECT_TRUE(shown("Остановка…"));
  // An Uploaded event that arrives after cancel was requested still ends in the result view, with
  // the link.
  f.tasks[0].send(ev::Uploaded{youtube::UploadedVideo{"https://www.youtube.com/watch?v=abc", youtube::Privacy::Private}});
  poll_youtube_task(s, ctx);
  draw();
  EXPECT_TRUE(shown("Видео загружено"));
  EXPECT_TRUE(shown("Доступ: Приватный"));
  EXPECT_FALSE(shown("Название")) << "the form gives way to the result";
  click("Копировать ссылку");
  ASSERT_EQ(f.clipboard.size(), 1u);
  EXPECT_EQ(f.clipboard[0], "https://www.youtube.com/watch?v=abc");
  draw();
  EXPECT_TRUE(shown("Ссылка скопирована"));
  click("https://www.youtube.com/watch?v=abc");
  EXPECT_EQ(f.shell.opened.back(), "https://www.youtube.com/watch?v=abc");
  click("Закрыть");
  EXPECT_FALSE(s.upload_window_open);
}

// A Disconnected event followed by a failed Uploaded returns to the form with the failure text.
// The channel is gone, so the main button becomes ConnectChannel, and clicking it opens the
// account window.
TEST_F(YouTubeWindows, FailedUploadReturnsToTheFormWithItsMessage) {
  upload_ready();
  s.audience = true;
  draw();
  click("Загрузить на YouTube");
  f.tasks[0].send(ev::Disconnected{});
  f.tasks[0].send(ev::Uploaded{fail("Подключите канал YouTube заново.")});
  poll_youtube_task(s, ctx);
  draw();
  EXPECT_TRUE(shown("Подключите канал YouTube заново."));
  EXPECT_TRUE(find("Название"));
  click("Подключить канал");
  EXPECT_TRUE(s.account_window_open);
}

TEST_F(YouTubeWindows, TermsNoteLinkOpensTheYouTubeTerms) {
  upload_ready();
  draw();
  click("Условиям YouTube");
  ASSERT_FALSE(f.shell.opened.empty());
  EXPECT_EQ(f.shell.opened.back(), kYouTubeTermsUrl);
}

}  // namespace
}  // namespace velko::ui
