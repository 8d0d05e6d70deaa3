#include "app/app.hpp"

#include <algorithm>
#include <utility>

#include "app/textures_gl.hpp"
#include "app/window_frame.hpp"
#include "platform/path_compare.hpp"
#include "platform/thread.hpp"
#include "ui/icons.hpp"
#include "youtube/http.hpp"
#include "youtube/tasks.hpp"

namespace velko::app {

namespace {

constexpr std::chrono::seconds kYouTubeAtExit{5};
// A request ends within about a second of its abort.
constexpr std::chrono::seconds kYouTubeAfterAbort{3};
constexpr const char* kToolsMissing = "FFmpeg и FFprobe не найдены. Импорт и предпросмотр видео недоступны.";

std::thread spawn_encoder_probe(media::Tools tools, Sender<media::EncoderSet> answer, Repaint repaint) {
  return std::thread([tools = std::move(tools), answer = std::move(answer), repaint = std::move(repaint)]() mutable {
    try {
      media::probe_encoders(std::move(tools), std::move(answer), std::move(repaint));
    } catch (...) {
      // The sender is gone without an answer: no AV1 encoders.
    }
  });
}

void join(std::thread& t) {
  if (t.joinable()) t.join();
}

}  // namespace

AppDeps AppDeps::system() {
  AppDeps d;
  d.install_toolkit_resources = [] {
    ui::install_icon_loader(ui::opengl_texture_maker());
    ui::install_fonts();
  };
  d.find_tools = [] { return media::find_tools(); };
  d.settings_dir = [] { return settings::settings_dir(); };
  d.start_import_worker = [](std::optional<media::Tools> tools, Repaint repaint) {
    return std::make_unique<media::ImportWorker>(std::move(tools), std::move(repaint));
  };
  d.start_encoder_probe = spawn_encoder_probe;
  d.cpu_has_avx2 = [] { return media::cpu_has_avx2(); };
  d.load_google_client = [] { return youtube::load_google_client(); };
  d.file_dialogs = platform::system_file_dialogs;
  d.shell_opener = platform::system_shell;
  d.install_drop_target = platform::install_drop_target;
  return d;
}

void install_repaint_waker(launch::IpcServer& ipc, const Repaint& repaint) {
  // install_waker stores the callback under the waker lock, then looks at the
  // queue under its own lock and wakes once when requests are waiting already.
  launch::install_waker(ipc.shared(), [repaint] { repaint.request(); });
}

App::App(CreationContext& ctx, std::unique_ptr<launch::IpcServer> ipc_server,
         std::optional<launch::LaunchRequest> initial, AppDeps deps)
    : ipc(std::move(ipc_server)),
      export_queue(exporting::new_export_queue(ctx.repaint)),
      window_(ctx.window),
      repaint_(ctx.repaint),
      deps_(std::move(deps)) {
  if (!deps_.textures) deps_.textures = std::make_shared<GlTextureSink>();
  if (!deps_.clock) deps_.clock = std::make_shared<media::SteadyClock>();

  // The icon loader and the fonts.
  if (deps_.install_toolkit_resources) deps_.install_toolkit_resources();
  if (ipc) install_repaint_waker(*ipc, repaint_);
  if (initial) {
    pending_launches.push_back(std::move(*initial));
    own_request_waiting_ = true;
  }

  std::optional<std::string> settings_error;
  if (auto dir = deps_.settings_dir ? deps_.settings_dir() : settings::settings_dir()) {
    settings_dir_ = *dir;
    if (auto loaded = settings::load_settings_from(*settings_dir_))
      settings = std::move(loaded).value();
    else
      settings_error = loaded.error();  // the defaults stay; the file is not rewritten
  } else {
    settings_dir_error_ = dir.error();
    settings_error = dir.error();
  }
  light_theme = settings.theme == settings::Theme::Light;
  ui::apply_style(light_theme, repaint_);

  tools = deps_.find_tools ? deps_.find_tools() : std::nullopt;
  if (!tools)
    startup_notice = settings_error ? *settings_error + "\n" + kToolsMissing : std::string(kToolsMissing);
  else
    startup_notice = settings_error;

  import_worker_ = deps_.start_import_worker(tools, repaint_);

  // The export queue was made with the record; it starts nothing by itself.
  if (tools && deps_.start_encoder_probe) {
    auto [tx, rx] = make_oneshot<media::EncoderSet>();
    encoder_probe.emplace(std::move(rx));
    encoder_probe_thread_ = deps_.start_encoder_probe(*tools, std::move(tx), repaint_);
  }

  if (startup_notice) ui::log_push(log, ui::LogLevel::Warning, *startup_notice);

  // The export window's state keeps its defaults: Segments mode, closed, no message.
  youtube_state = ui::new_youtube_state(deps_.load_google_client ? deps_.load_google_client() : nullptr);
  palette = ui::Palette::for_theme(settings.theme);
  install_desktop(ctx.window);
}

App::~App() {
  // A running ffprobe is killed rather than waited for; then the workers' ends
  // close, so that each thread sees its channel gone.
  import_worker_.reset();
  encoder_probe.reset();
  join(encoder_probe_thread_);
  player.session.reset();
  if (player.texture && deps_.textures) deps_.textures->release(*player.texture);
  player.texture.reset();
}

ImVec4 App::clear_color() const { return palette.background.vec4(); }

media::PlayerContext App::player_context() {
  media::PlayerContext ctx{*deps_.textures, repaint_, *deps_.clock};
  if (deps_.open_audio) ctx.open_audio = deps_.open_audio;
  return ctx;
}

bool App::hand_over_unfinished() const {
  return pending_launches.size() > (own_request_waiting_ ? 1u : 0u) ||
         (launch_intake && launch_intake->action.handed_over) || (explorer_action && explorer_action->handed_over) ||
         !holds_.empty();
}

void App::hold_hand_over(HandOverHold hold) {
  const auto same = [&](const HandOverHold& h) { return h.same_result(hold); };
  if (std::none_of(holds_.begin(), holds_.end(), same)) holds_.push_back(std::move(hold));
}

void App::hold_failure(std::string line) {
  // Notices are only ever added at the end or cleared all at once: the line keeps its place.
  const auto at = std::find(notices.begin(), notices.end(), line);
  if (at == notices.end()) return;
  HandOverHold hold;
  hold.kind = HandOverHold::Kind::Failure;
  hold.notice = static_cast<std::size_t>(at - notices.begin());
  hold.line = std::move(line);
  hold_hand_over(std::move(hold));
}

bool App::hold_shown(const HandOverHold& hold) const {
  switch (hold.kind) {
    case HandOverHold::Kind::File:
      return drawn_.media && platform::same_path(*drawn_.media, hold.file) && ui::in_sight_in_window(drawn_.media_name);
    case HandOverHold::Kind::Failure:
      return hold.notice < drawn_.notice_lines.size() && ui::in_sight_in_window(drawn_.notice_lines[hold.notice]);
    case HandOverHold::Kind::JoinWindow:
      return ui::in_sight_in_window(drawn_.join_window);
  }
  return false;
}

bool App::hold_showable(const HandOverHold& hold) const {
  switch (hold.kind) {
    case HandOverHold::Kind::File:
      return selected && *selected < library.size() && platform::same_path(library[*selected].path, hold.file);
    case HandOverHold::Kind::Failure:
      return hold.notice < notices.size() && notices[hold.notice] == hold.line;
    case HandOverHold::Kind::JoinWindow:
      return join_opening || export_window_open;
  }
  return false;
}

bool App::take_incoming(media::TimePoint now) {
  if (!ipc) return false;
  const launch::Incoming seen = launch::incoming(ipc->shared());
  const bool arrived = seen.requests != incoming_.requests;
  incoming_ = seen;
  if (arrived) accepted_at_ = now;
  return arrived;
}

bool App::holding_over(media::TimePoint now) const {
  return accepted_at_ && now >= *accepted_at_ + kHandOversHoldAtMost;
}

void App::end_holds(media::TimePoint now) {
  if (holding_over(now)) {
    holds_.clear();
    return;
  }
  std::erase_if(holds_, [&](const HandOverHold& hold) { return hold.times.ended(now) || !hold_showable(hold); });
}

void App::ask_frame_at_next_end(media::TimePoint now) {
  std::optional<media::TimePoint> next;
  for (const HandOverHold& hold : holds_)
    if (const auto at = hold.times.deadline(); at && (!next || *at < *next)) next = *at;
  // The bound holds for a window that paints nothing too: its logic runs then.
  if (accepted_at_ && !holding_over(now) && hand_over_unfinished()) {
    const media::TimePoint bound = *accepted_at_ + kHandOversHoldAtMost;
    if (!next || bound < *next) next = bound;
  }
  if (next && next != hold_frame_at_) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    repaint_.request_after(std::max(wait, std::chrono::milliseconds(1)));
  }
  hold_frame_at_ = next;
}

void App::presented() {
  const media::TimePoint now = deps_.clock->now();
  for (HandOverHold& hold : holds_) hold.times.presented(now, hold_shown(hold));
  const std::size_t before = holds_.size();
  end_holds(now);
  // The line that said why the window stayed goes with the next frame.
  if (holds_.size() != before && stayed_for_hand_over) repaint_.request();
  // A hold ends by time too: a frame then lets it go and takes the line away.
  ask_frame_at_next_end(now);
}

void App::raise_for_hand_overs() {
  if (!ipc) return;
  const std::uint64_t accepted = incoming_.requests;  // as taken just before
  if (accepted <= raised_for_) return;
  raised_for_ = accepted;
  window_.bring_to_front();
}

bool App::agree_to_close() {
  // A hand-over answered "Accepted" ends with its videos (or failures) in
  // sight, within a bounded time: until then the window stays and says why.
  // Otherwise the server refuses hand-overs from now on (decided under its
  // queue's lock); their starts become the first instance once this one is gone.
  const media::TimePoint now = deps_.clock->now();
  take_incoming(now);
  end_holds(now);
  if (holding_over(now)) {
    // Held as long as it may be: what is still on its way (a long import, a
    // request being read) ends with the window, as the user's own import does.
    if (launch::decide_to_close_after_holding(ipc->shared(), incoming_.requests)) return true;
    take_incoming(now);  // one accepted just now holds the close in turn
  } else if (!hand_over_unfinished() && (!ipc || launch::decide_to_close(ipc->shared()))) {
    return true;
  }
  // A deliberate stay, not a problem: a line of its own, not logged. A
  // minimised window comes back, so that the refusal is never silent; over
  // other programs' windows it comes once for each hand-over, not at every
  // close, so it never takes the front back from the user.
  stayed_for_hand_over = true;
  window_.unminimise();
  raise_for_hand_overs();
  repaint_.request();
  ask_frame_at_next_end(now);
  return false;
}

void App::settle_stay_line() {
  if (!stayed_for_hand_over) return;
  if (holding_over(deps_.clock->now()) ||
      (!hand_over_unfinished() && !(ipc && launch::hand_over_waiting(ipc->shared()))))
    stayed_for_hand_over = false;
}

void App::on_exit() {
  // The window goes away first: whatever the steps below wait for must not show
  // as a frozen window. Then the pipe server stops (and with it this
  // instance's claim), so the next start becomes the first instance. Both come
  // before anything is cancelled, so no job can end while hand-overs are taken.
  window_.hide();
  ipc.reset();

  ui::stop_auto_scenario(auto_scenario, export_queue);
  ui::cancel_youtube_task(youtube_state);

  for (auto& job : export_queue.jobs)
    if (job.handles) exporting::cancel_export_job(export_queue, job.id);
  exporting::shutdown_export_queue(export_queue);

  // A stopped YouTube task ends its request under way and then stops; a revoke
  // runs on to change the stored credential and gets a short while. Whatever
  // is still in a request after that is ended, so that no thread is inside the
  // HTTPS library while the process takes it down.
  if (!platform::wait_for_detached_threads(youtube::kTaskThreadName, kYouTubeAtExit)) {
    youtube::abort_all_requests();
    (void)platform::wait_for_detached_threads(youtube::kTaskThreadName, kYouTubeAfterAbort);
  }
}

void App::toggle_theme() {
  light_theme = !light_theme;
  settings.theme = light_theme ? settings::Theme::Light : settings::Theme::Dark;
  palette = ui::Palette::for_theme(settings.theme);
  ui::apply_style(light_theme, repaint_);
  Status st = settings_dir_ ? settings::save_settings_to(*settings_dir_, settings) : Status(fail(settings_dir_error_));
  if (!st) ui::push_notice(notices, log, st.error());
  repaint_.request();
}

void App::remember_folder(const std::filesystem::path& file) {
  Status st = settings_dir_ ? settings::remember_video_directory_in(*settings_dir_, settings, file)
                            : settings::remember_video_directory(settings, file);
  if (!st) ui::push_notice(notices, log, st.error());
}

AppCreator make_app_creator(std::unique_ptr<launch::IpcServer> ipc, std::optional<launch::LaunchRequest> initial) {
  // The creator is called once; std::function wants a copyable callable.
  struct Pending {
    std::unique_ptr<launch::IpcServer> ipc;
    std::optional<launch::LaunchRequest> initial;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(ipc), std::move(initial)});
  return [pending](CreationContext& ctx) -> Result<std::unique_ptr<FrameHooks>> {
    if (Status st = install_window_frame(ctx.window.native()); !st) return st.failure();
    return std::unique_ptr<FrameHooks>(
        std::make_unique<App>(ctx, std::move(pending->ipc), std::move(pending->initial)));
  };
}

}  // namespace velko::app
