/*
 * Keeps the YouTube panel's state in step with at most one background operation. begin_task
 * installs a launched task. poll_youtube_task, called every frame, drains that task's event
 * channel without blocking and passes each event to apply_event. apply_event updates the channel,
 * the progress, the list of finished uploads and the message slot of the task's kind, and calls
 * end_operation when a result arrives. A final event or a closed channel marks the task finished.
 * YouTubeContext uses an injected launcher or clipboard when one is set, and the real one
 * otherwise.
 */
#include "ui/youtube/youtube_state.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <chrono>
#include <type_traits>
#include <variant>

#include "common/text.hpp"
#include "platform/windows_path.hpp"

namespace velko::ui {

namespace {

// How long to wait before the next frame is requested while the task has nothing new, so polling
// goes on without a busy loop.
constexpr std::chrono::milliseconds kPollDelay{150};
// Error of the Uploaded event that poll_youtube_task makes when the channel closes before any
// final event.
constexpr const char* kNoResult = "Задача YouTube завершилась без результата.";
// fmt pattern: the {} receives the error detail from open_link.
constexpr const char* kBrowserFailed = "Не удалось открыть браузер. {}";

// An Upload writes to upload_message. Check, SignIn and Revoke all write to account_message.
std::optional<std::string>& slot_of(YouTubeState& s, TaskKind kind) {
  return kind == TaskKind::Upload ? s.upload_message : s.account_message;
}

// The operation is over: its thread is asked to stop (a no-op once it has
// sent its final event) and nothing more is read from it.
void end_operation(YouTubeState& s) {
  if (s.task && s.task->cancel) s.task->cancel->store(true);
  s.task.reset();
  // These per-operation flags are cleared so the next operation starts fresh; begin_task repeats
  // the same resets before it installs a task.
  s.stopping = false;
  s.progress.reset();
  s.browser_failed = false;
}

// Dispatches on the event's alternative. An alternative that matches none of the branches leaves
// the state unchanged.
void apply_event(YouTubeState& s, const YouTubeContext& ctx, youtube::TaskEvent&& ev) {
  namespace e = youtube::event;
  std::visit(
      [&](auto&& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, e::OpenBrowser>) {
          if (s.stopping) return;  // the user stopped the sign-in already
          // If the link fails to open, the sign-in is cancelled and marked stopping, so the status
          // line shows the stopping text and Cancel is disabled. browser_failed then keeps this
          // message when the Connected failure arrives later.
          if (Status st = ctx.open_link(x.url); !st) {
            s.account_message = fmt::format(kBrowserFailed, st.error());
            if (s.task && s.task->cancel) s.task->cancel->store(true);
            s.stopping = true;
            s.browser_failed = true;
          }
        } else if constexpr (std::is_same_v<T, e::Connected>) {
          // Read before end_operation clears the flag.
          const bool browser_failed = s.browser_failed;
          end_operation(s);
          // Three outcomes. An error sets the message. A success holding nothing means no channel
          // is signed in, so any earlier channel is dropped. A success holding a channel builds
          // its record.
          if (!x.result) {
            // The browser message says why the sign-in stopped; any other
            // earlier text (a link that did not open) gives way to the failure.
            if (!(browser_failed && s.account_message)) s.account_message = x.result.error();
          } else if (!*x.result) {
            s.channel.reset();
          } else {
            s.channel = make_connected_channel(**x.result, ctx.textures);
          }
        } else if constexpr (std::is_same_v<T, e::Disconnected>) {
          // Forgets the channel and its uploads but does not end the operation.
          s.channel.reset();
          s.uploaded.clear();
        } else if constexpr (std::is_same_v<T, e::Progress>) {
          // Each Progress replaces the previous pair. A total of zero is handled by
          // upload_progress_fraction.
          s.progress = std::make_pair(x.sent, x.total);
        } else if constexpr (std::is_same_v<T, e::Uploaded>) {
          // The Uploaded event made for a closed channel can arrive for any kind. The kind is read
          // first so that slot_of sends the error to the right message.
          const TaskKind kind = s.task_kind;
          end_operation(s);
          if (!x.result) {
            slot_of(s, kind) = x.result.error();
          } else if (s.upload_file) {
            s.uploaded.push_back(UploadedFile{*s.upload_file, std::move(*x.result)});
          }
        } else if constexpr (std::is_same_v<T, e::Revoked>) {
          end_operation(s);
          // A successful revoke also clears consent, so the sign-in button stays disabled until
          // the box is ticked again.
          if (x.result) {
            s.channel.reset();
            s.uploaded.clear();
            s.consent_given = false;
          } else {
            s.account_message = x.result.error();
          }
        }
      },
      std::move(ev));
}

// On Windows, path::native() holds wchar_t UTF-16 units; they are viewed as the same number of
// char16_t for conversion. Elsewhere the native bytes are converted lossily.
std::string native_text(const std::filesystem::path& p) {
#ifdef _WIN32
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(p.native().data()),
                                                 p.native().size()));
#else
  return text::utf8_lossy(p.native());
#endif
}

}  // namespace

// stopping only changes the SignIn text. The return after the switch covers values outside the
// enum and yields an empty view.
std::string_view task_status_text(TaskKind kind, bool stopping) {
  switch (kind) {
    case TaskKind::Check:
      return "Проверяем подключение…";
    case TaskKind::SignIn:
      return stopping ? "Остановка…" : "Ждём вход через Google…";
    case TaskKind::Upload:
      return "Идёт загрузка видео…";
    case TaskKind::Revoke:
      return "Отзываем доступ Google…";
  }
  return {};
}

// Releases the handle only when a sink was given. Copying is deleted, so each object releases its
// handle at most once.
AvatarTexture::~AvatarTexture() {
  if (sink_) sink_->release(handle_);
}

// An injected launcher takes precedence. Otherwise the real launcher runs and receives the repaint
// handle. upload and revoke below follow the same rule.
Result<youtube::YouTubeTask> YouTubeContext::connect(const youtube::Client& client, bool interactive) const {
  if (spawn_connect) return spawn_connect(client, interactive);
  return youtube::spawn_connect_task(client, interactive, repaint);
}

Result<youtube::YouTubeTask> YouTubeContext::upload(const youtube::Client& client, std::string channel_id,
                                                    std::filesystem::path file,
                                                    youtube::VideoMetadata metadata) const {
  if (spawn_upload) return spawn_upload(client, std::move(channel_id), std::move(file), std::move(metadata));
  return youtube::spawn_upload_task(client, std::move(channel_id), std::move(file), std::move(metadata), repaint);
}

Result<youtube::YouTubeTask> YouTubeContext::revoke(const youtube::Client& client) const {
  if (spawn_revoke) return spawn_revoke(client);
  return youtube::spawn_revoke_task(client, repaint);
}

// Falls back to the SDL clipboard when no setter is injected.
void YouTubeContext::copy_text(const std::string& text) const {
  if (set_clipboard)
    set_clipboard(text);
  else
    set_system_clipboard(text);
}

// Without a shell, the failure is returned and nothing is opened.
Status YouTubeContext::open_link(std::string_view url) const {
  if (!shell) return fail("Оболочка недоступна.");
  return platform::open_in_shell(*shell, url);
}

// check_on_start is true exactly when a client exists, so the first poll starts the Check task.
YouTubeState new_youtube_state(std::shared_ptr<const youtube::GoogleClient> client) {
  YouTubeState s;
  s.check_on_start = client != nullptr;
  s.client = std::move(client);
  return s;
}

// The avatar is used only when there is a sink and the pixel buffer is exactly side × side × 4
// bytes. Any other length leaves avatar empty, and the card draws its placeholder. The handle
// doubles as the ImTextureID through uintptr_t. avatar_texture keeps it alive until the last copy
// of the record goes.
ConnectedChannel make_connected_channel(const youtube::Channel& channel,
                                        const std::shared_ptr<media::TextureSink>& textures) {
  ConnectedChannel c{channel.id, channel.title, std::nullopt, nullptr};
  constexpr std::size_t side = youtube::kAvatarSide;
  if (channel.avatar && textures && channel.avatar->size() == side * side * 4) {
    const media::TextureHandle h = textures->create(kAvatarTextureName, side, side, *channel.avatar);
    c.avatar_texture = std::make_shared<AvatarTexture>(textures, h);
    c.avatar = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(h));
  }
  return c;
}

void poll_youtube_task(YouTubeState& state, const YouTubeContext& context) {
  // Cleared before the launch, so the check runs at most once, even when there is no client or the
  // launch fails.
  if (state.check_on_start) {
    state.check_on_start = false;
    if (state.client) begin_task(state, TaskKind::Check, context.connect(state.client, false));
  }
  // Applies every event already queued this frame, in arrival order.
  for (;;) {
    if (!state.task) return;
    // A finished task that is still held is not read again; the poll only schedules another frame.
    if (state.task->finished) {
      context.repaint.request_after(kPollDelay);
      return;
    }
    youtube::TaskEvent ev;
    const TryRecv got = state.task->events.try_recv(ev);
    if (got == TryRecv::Empty) {
      context.repaint.request_after(kPollDelay);
      return;
    }
    // A channel that closes without a final event ends the operation of any kind, with kNoResult
    // in that kind's slot.
    if (got == TryRecv::Closed) {
      state.task->finished = true;
      ev = youtube::event::Uploaded{fail(kNoResult)};
    } else if (youtube::is_final_event(ev)) {
      state.task->finished = true;
    }
    // apply_event may drop the task; the next loop pass then returns.
    apply_event(state, context, std::move(ev));
  }
}

// A launch failure only sets the message and leaves any running task untouched. On success, the
// previous task is cancelled and dropped, the flags are reset, and the kind's old message is
// cleared.
void begin_task(YouTubeState& state, TaskKind kind, Result<youtube::YouTubeTask> spawned) {
  std::optional<std::string>& slot = slot_of(state, kind);
  if (!spawned) {
    slot = spawned.error();
    return;
  }
  if (state.task && state.task->cancel) state.task->cancel->store(true);
  state.task.reset();
  state.stopping = false;
  state.progress.reset();
  state.browser_failed = false;
  state.task_kind = kind;
  state.task.emplace(std::move(*spawned));
  slot.reset();
}

// Does not set stopping; the buttons that call this set it themselves.
void cancel_youtube_task(YouTubeState& state) {
  if (state.task && state.task->cancel) state.task->cancel->store(true);
}

void set_upload_file(YouTubeState& state, std::filesystem::path path) {
  // Only a running upload blocks a new file; Check, SignIn and Revoke do not.
  if (state.task && state.task_kind == TaskKind::Upload) return;
  state.upload_window_open = true;
  state.account_window_open = false;
  state.upload_message.reset();
  state.link_copied = false;
  // The same file, as same_windows_path judges it, keeps the filled-in form and only takes the new
  // spelling of the path.
  if (state.upload_file && platform::same_windows_path(*state.upload_file, path)) {
    state.upload_file = std::move(path);
    return;
  }
  // A new file resets the form: the title comes from the file stem, the description is empty,
  // privacy is Private, and the audience is unchosen.
  state.form.title = file_stem_text(path);
  state.form.description.clear();
  state.form.privacy = youtube::Privacy::Private;
  state.audience.reset();
  state.upload_file = std::move(path);
}

// Linear search that returns the first stored upload whose path matches the current file. The
// pointer points into uploaded and is valid until that vector changes.
const youtube::UploadedVideo* find_upload_result(const YouTubeState& state) {
  if (!state.upload_file) return nullptr;
  for (const UploadedFile& u : state.uploaded)
    if (platform::same_windows_path(u.file, *state.upload_file)) return &u.video;
  return nullptr;
}

bool youtube_window_open(const YouTubeState& state) { return state.account_window_open || state.upload_window_open; }

Result<YouTubeReady> check_youtube_ready(const YouTubeState& state) {
  // The order of the checks decides which reason is shown: a running task first, then a missing
  // client, then a missing channel.
  if (state.task) return fail("Дождитесь завершения текущей операции YouTube.");
  if (!state.client) return fail(std::string(youtube::kNoClientMessage));
  if (!state.channel) return fail("Войдите через Google в панели YouTube.");
  return YouTubeReady{state.client, state.channel->id, state.channel->title};
}

std::string path_text(const std::filesystem::path& path) { return native_text(path); }
std::string file_name_text(const std::filesystem::path& path) { return native_text(path.filename()); }
std::string file_stem_text(const std::filesystem::path& path) { return native_text(path.stem()); }

// Ignores whether SDL managed to set the text.
void set_system_clipboard(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

}  // namespace velko::ui
