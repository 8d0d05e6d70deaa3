// The per-frame logic: the workers' answers, launch requests from the command
// line and from second starts, the encoder probe and the export jobs' ends.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include "app/app.hpp"
#include "platform/path_compare.hpp"
#include "ui/widgets.hpp"
#include "ui/workspace/segment_editor.hpp"

namespace velko::app {

namespace fs = std::filesystem;
using ui::LogLevel;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string path_to_text(const fs::path& path) {
  fs::path p = path;
#ifdef _WIN32
  // std::filesystem does not know the extended-length prefix: with it, the
  // drive root would end in a component "C:".
  const std::wstring& n = path.native();
  if (n.rfind(L"\\\\?\\UNC\\", 0) == 0)
    p = fs::path(L"\\\\" + n.substr(8));
  else if (n.rfind(L"\\\\?\\", 0) == 0)
    p = fs::path(n.substr(4));
  // The server and share of a server path belong to its prefix, as the drive
  // does; std::filesystem may see either of them as a component.
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const std::wstring& pn = p.native();
  int skip = 0;
  if (pn.size() > 2 && sep(pn[0]) && sep(pn[1]) && !sep(pn[2])) skip = p.root_name().native().size() > 2 ? 1 : 2;
#else
  int skip = 0;
#endif
  // The last named component; "." is no name, and a path ending in ".." names none.
  std::optional<fs::path> last;
  const fs::path rest = p.relative_path();
  for (const auto& part : rest) {
    if (part.empty() || part == ".") continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    last = part;
  }
  if (!last || *last == "..") return "Файл";
  std::string text = platform::from_os(last->native());
  return text.empty() ? "Файл" : text;
}

void describe_export_result(ui::Log& log, const exporting::ExportJob& job) {
  using exporting::JobStatus;
  if (const auto* done = job.status.get<JobStatus::Done>()) {
    ui::log_push(log, LogLevel::Info, fmt::format("Сохранён результат «{}»", path_to_text(done->path)));
  } else if (const auto* failed = job.status.get<JobStatus::Failed>()) {
    ui::log_push(log, LogLevel::Error, fmt::format("Экспорт «{}» завершился ошибкой. {}", job.title, failed->message));
  } else if (job.status.is<JobStatus::Cancelled>()) {
    ui::log_push(log, LogLevel::Info, fmt::format("Экспорт «{}» отменён", job.title));
  }
}

void log_job_warnings(ui::Log& log, exporting::ExportJob& job) {
  // The job's warnings (stalled ffmpeg runs, temporary files a scanner kept
  // from being removed) grow at the end, one per line; each is logged once.
  std::string_view rest = job.warnings;
  for (std::size_t line_no = 0; !rest.empty(); ++line_no) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (line_no >= job.warnings_logged) {
      if (!line.empty()) ui::log_push(log, LogLevel::Warning, std::string(line));
      job.warnings_logged = line_no + 1;
    }
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
}

void poll_export_jobs(exporting::ExportQueue& queue, ui::Log& log) {
  // A job is followed until its end is seen once; then its handles are gone.
  // Its warnings come before its end, in the order they happened.
  for (auto& job : queue.jobs) {
    const bool ended = exporting::follow_export_job(job).has_value();
    log_job_warnings(log, job);
    if (ended) describe_export_result(log, job);
  }
}

bool av1_export_offered(const media::EncoderSet& encoders, bool avx2) {
  return (encoders.svt_av1 && avx2) || encoders.aom_av1;
}

// ---- the frame ----

void App::logic(Frame& frame) {
  released_.release_some(kReleasesPerFrame);
  if (!released_.empty()) repaint_.request();
  ui::poll_youtube_task(youtube_state, youtube_context());
  take_launch_requests();
  take_import_events();
  start_pending_launch();
  take_encoder_probe();
  poll_export_jobs(export_queue, log);
  ui::poll_auto_scenario(auto_scenario, auto_context(), export_queue, youtube_state);
  // Each new video and listed path is keyed once, in the frame it comes; a
  // list handed over is taken in a slice per frame, and its window opens
  // with the whole of it.
  join_view.update(join_list, library);
  if (!join_view.ready()) {
    ui::request_next_frame();  // nothing else may be moving: the loop would sleep
  } else if (join_opening) {
    join_opening = false;
    export_mode = ui::ExportMode::Join;
    export_window_open = true;
    export_message.reset();
  }
  // A window that is not painted shows nothing: the holds' clocks start again once it is.
  if (!frame.painted)
    for (HandOverHold& hold : holds_) hold.times.unseen();
  end_holds(deps_.clock->now());
  settle_import_display();
  settle_stay_line();
}

void App::take_launch_requests() {
  if (!ipc) return;
  while (auto request = launch::take_launch_request(*ipc)) pending_launches.push_back(std::move(*request));
  if (const launch::ServerTrouble trouble = launch::take_server_trouble(ipc->shared()); trouble.any()) {
    if (trouble.failed_wakes > 0)
      ui::log_push(log, LogLevel::Warning,
                   fmt::format("Окно Velko не удалось разбудить для запроса повторного запуска ({}). {}",
                               trouble.failed_wakes, trouble.last_wake_error));
    if (trouble.lost_requests > 0) {
      // Its start was told the window would act on it: the user hears it did
      // not, and the line holds a close as a result does (from now: it was
      // accepted a moment ago).
      accepted_at_ = deps_.clock->now();
      ui::push_notice(notices, log, std::string(kLostHandOverLine));
      hold_failure(std::string(kLostHandOverLine));
      repaint_.request();
    }
  }
  // A request arrives when its start is told "Accepted": the server may take
  // its paths in for a while yet, and the window shows it meanwhile.
  if (!take_incoming(deps_.clock->now())) return;
  raise_for_hand_overs();
  repaint_.request();
}

void App::take_import_events() {
  entries_read_this_frame_ = 0;
  // A finished request whose outcomes are still being read holds back the
  // answers after it, so they are handled after it as they were sent.
  if (!finish_explorer_request()) {
    repaint_.request();
    return;
  }
  for (std::size_t taken = 0;; ++taken) {
    if (taken == kImportEventsPerFrame) {
      // The rest waits in the channel for the next frame, which comes at once.
      add_to_join_list();
      repaint_.request();
      return;
    }
    media::ImportEvent ev;
    switch (import_worker_->events().try_recv(ev)) {
      case TryRecv::Empty:
        add_to_join_list();
        return;
      case TryRecv::Closed:
        add_to_join_list();
        on_import_worker_gone();
        return;
      case TryRecv::Value:
        break;
    }
    if (auto* probed = std::get_if<media::ImportEvent::Probed>(&ev.value))
      on_probed(std::move(*probed));
    else if (auto* failed = std::get_if<media::ImportEvent::Failed>(&ev.value))
      on_failed(std::move(*failed));
    else
      on_batch_done();
    if (explorer_action && explorer_action->complete()) {
      // Complete, but its outcomes are read on in the next frame.
      add_to_join_list();
      repaint_.request();
      return;
    }
  }
}

bool App::read_explorer_outcomes(std::size_t budget) {
  ExplorerAction& a = *explorer_action;
  for (; a.read < a.entries.size() && budget > 0; ++a.read, --budget) {
    const ExplorerEntry& e = a.entries[a.read];
    if (e.outcome.kind == ExplorerOutcome::Kind::Pending) return false;
    ++entries_read_this_frame_;
    // Two spellings of one file are one video.
    if (e.outcome.kind == ExplorerOutcome::Kind::Imported) {
      if (a.imported_keys.insert(e.outcome.canonical)) a.imported.push_back(e.outcome.canonical);
    } else {
      ++a.failures;
    }
  }
  return a.all_read();
}

bool App::finish_explorer_request() {
  if (!explorer_action || !explorer_action->complete()) return true;
  const std::size_t share = kEntriesReadPerFrame - std::min(kEntriesReadPerFrame, entries_read_this_frame_);
  if (!read_explorer_outcomes(share)) return false;
  handle_explorer_request();
  return true;
}

bool App::settle_explorer_entry(const fs::path& requested, const fs::path* canonical) {
  if (!explorer_action) return false;
  const auto* found = explorer_action->index.find(platform::path_key(requested));
  if (!found) return false;
  auto& e = explorer_action->entries[found->second];
  if (e.outcome.kind != ExplorerOutcome::Kind::Pending) return false;
  if (canonical) {
    e.outcome.kind = ExplorerOutcome::Kind::Imported;
    e.outcome.canonical = *canonical;
  } else {
    e.outcome.kind = ExplorerOutcome::Kind::Failed;
  }
  --explorer_action->pending;
  // The answers come in entry order, so reading keeps pace with them.
  read_explorer_outcomes(kEntriesReadPerFrame - std::min(kEntriesReadPerFrame, entries_read_this_frame_));
  return explorer_action->complete();
}

void App::on_probed(media::ImportEvent::Probed probed) {
  const fs::path& requested = probed.requested;
  importing.erase(requested);
  if (!import_batches.empty() && import_batches.front() > 0) {
    --import_batches.front();
    import_done = add_saturating(import_done, 1);
  }
  const bool complete = settle_explorer_entry(requested, &probed.info.path);
  const bool for_join = join_pending.erase(requested);
  ui::log_push(log, LogLevel::Info, fmt::format("Открыто видео «{}»", probed.info.file_name));
  remember_folder(requested);
  import_failures.erase(requested);

  std::size_t index = 0;
  if (const std::optional<std::size_t> same = library_index(probed.info.path)) {
    // Already in the library: no second item.
    index = *same;
  } else {
    library.push_back(std::move(probed.info));
    segment_lists.emplace_back();  // one segment, from 0 to the end of the video, selected
    index = library.size() - 1;
  }
  if (!selected) load_selected(index);
  // Asked for through the Join mode's "Добавить видео": it joins the list even
  // when the library had it already.
  if (for_join) join_additions_.push_back(library[index].path);
  if (complete) finish_explorer_request();
}

void App::on_failed(media::ImportEvent::Failed failed) {
  const fs::path& requested = failed.requested;
  importing.erase(requested);
  const bool for_join = join_pending.erase(requested);
  if (!import_batches.empty() && import_batches.front() > 0) {
    --import_batches.front();
    import_done = add_saturating(import_done, 1);
  }
  const bool complete = settle_explorer_entry(requested, nullptr);
  std::string text = path_to_text(requested);
  std::string line = fmt::format("Импорт «{}» завершился ошибкой. {}", text, failed.message);
  // Asked for from the export window, which covers the problem list: it says so itself.
  if (for_join) export_message = line;
  ui::log_push(log, LogLevel::Error, std::move(line));
  // By the path's key: a Join of a million missing files costs each answer the same.
  import_failures.record(requested, std::move(text), std::move(failed.message));
  if (complete) finish_explorer_request();
}

void App::add_to_join_list() {
  if (join_additions_.empty()) return;
  // The view knows the listed paths' keys: each video costs its own key.
  for (const auto& p : join_additions_) join_view.add(join_list, library, p);
  join_additions_.clear();
}

void App::on_batch_done() {
  if (!import_batches.empty()) {
    // What is left of the batch was never answered.
    import_done = add_saturating(import_done, import_batches.front());
    import_batches.pop_front();
    if (!import_batches.empty()) return;
  }
  // The counts go on while a launch request is still on its way (settle_import_display).
  importing.clear(released_);
}

void App::settle_import_display() {
  if (!import_batches.empty() || launch_intake || !pending_launches.empty() || incoming_.paths > 0 || join_opening)
    return;
  import_queued = 0;
  import_done = 0;
}

void App::on_import_worker_gone() {
  // No answer will come any more: nothing may keep waiting for one, or launch
  // requests would wait for the end of a batch for good.
  const bool waiting = !import_batches.empty() || !importing.empty() || !join_pending.empty() ||
                       import_queued != 0 || explorer_action.has_value();
  if (!waiting) return;
  import_batches.clear();
  import_queued = 0;
  import_done = 0;
  importing.clear(released_);
  join_pending.clear(released_);
  if (explorer_action) {
    // Rare: every entry is settled and read in this frame.
    explorer_action->entries.for_each([](ExplorerEntry& e) {
      if (e.outcome.kind == ExplorerOutcome::Kind::Pending) e.outcome.kind = ExplorerOutcome::Kind::Failed;
    });
    explorer_action->pending = 0;
    read_explorer_outcomes(explorer_action->entries.size());
    handle_explorer_request();
  }
}

void App::start_pending_launch() {
  if (explorer_action || !import_batches.empty()) return;
  if (!launch_intake) {
    if (pending_launches.empty()) return;
    launch_intake.emplace();
    launch_intake->request = std::move(pending_launches.front());
    pending_launches.pop_front();
    launch_intake->action.kind = launch_intake->request.kind;
    launch_intake->action.handed_over = !own_request_waiting_;
    own_request_waiting_ = false;
  }
  // Repeats go by the paths' keys: each path costs the same however many came before.
  LaunchIntake& in = *launch_intake;
  auto& paths = in.request.paths;
  // The key tables make room for the whole request before its paths are read
  // (a table of a million keys grown as it fills would move each key again at
  // each doubling, a part that took keys before its room would move them
  // once), a slice per frame; the entries and the batch live in fixed blocks.
  // No frame zeroes or moves room for all the paths: in a fresh process each
  // page of it costs a fault. Room that fits in one slice is made in the
  // frame that reads the first paths.
  if (in.reserved_parts < PathSet::kParts) {
    const bool first = in.reserved_parts == 0;
    in.keys.reserve_parts(paths.size(), in.reserved_parts, kLaunchRoomPerFrame);
    in.reserved_parts = in.action.index.reserve_parts(paths.size(), in.reserved_parts, kLaunchRoomPerFrame);
    if (!first || in.reserved_parts < PathSet::kParts) {
      repaint_.request();  // the next slice in the next frame
      return;
    }
  }
  const std::size_t end = std::min(paths.size(), in.next + kLaunchPathsPerFrame);
  for (; in.next < end; ++in.next) {
    fs::path p(std::move(paths[in.next]));
    platform::OsString key = platform::path_key(p);
    if (!in.keys.insert_key(key)) {
      ++in.repeats;
      continue;
    }
    in.action.index.insert({std::move(key), in.action.entries.size()});
    in.batch.push_back(p);
    in.action.entries.push_back(ExplorerEntry{std::move(p), {}});
    ++in.action.pending;
  }
  if (in.next < paths.size()) {
    repaint_.request();  // the next slice in the next frame
    return;
  }
  LaunchIntake taken = std::move(*launch_intake);
  launch_intake.reset();
  const std::uint64_t asked = taken.request.paths.size();
  // What is left of the request's paths (a million emptied strings) is freed over the next frames.
  released_.add(std::move(taken.request.paths));
  ExplorerAction& action = taken.action;
  if (action.entries.empty()) {
    // A plain second start sends Open without paths: it only brought the window forward.
    if (action.kind != launch::LaunchKind::Open) {
      constexpr const char* kEmpty = "Проводник передал пустой запрос без видео.";
      ui::push_notice(notices, log, kEmpty);
      if (action.handed_over) hold_failure(kEmpty);
    }
    repaint_.request();
    return;
  }
  if (!import_worker_->send(std::move(taken.batch))) {
    constexpr const char* kNotSent = "Не удалось отправить видео из Проводника на импорт.";
    ui::push_notice(notices, log, kNotSent);
    if (action.handed_over) hold_failure(kNotSent);
    repaint_.request();
    return;
  }
  importing.merge(std::move(taken.keys));
  import_batches.push_back(action.entries.size());
  // The line counted the request's paths from its start; a repeated one was
  // done once it was read.
  import_queued = add_saturating(import_queued, asked);
  import_done = add_saturating(import_done, taken.repeats);
  explorer_action = std::move(action);
  repaint_.request();
}

namespace {

// How the reading of a launch request's paths fills the bar's read part: the
// server's taking of them the first quarter (a path taken there counts a
// quarter), then here the room for their keys a tenth of the rest, the
// reading of the paths the other nine tenths, as their times compare.
constexpr std::uint64_t kServerShareDivisor = 4;
constexpr double kRoomShare = 0.1;
constexpr double kPathsShare = 1.0 - kRoomShare;

}  // namespace

ui::ImportProgress App::import_progress() const {
  ui::ImportProgress import{!import_batches.empty(), import_queued, import_done};
  import.read = import_queued;  // what went to the import worker is read in
  // A launch request shows from the moment its start is answered "Accepted",
  // counted by its paths, while they are taken in before its batch goes: at
  // the server, waiting here, and read in here (room for their keys, then the
  // paths). The bar shows how far.
  std::uint64_t waiting = 0, read = 0;
  const auto on_its_way = [&](std::uint64_t paths, std::uint64_t read_in) {
    waiting = add_saturating(waiting, paths);
    read = add_saturating(read, std::min(read_in, paths));
  };
  on_its_way(incoming_.paths, incoming_.taken / kServerShareDivisor);
  for (const auto& r : pending_launches) on_its_way(r.paths.size(), r.paths.size() / kServerShareDivisor);
  if (launch_intake) {
    const LaunchIntake& in = *launch_intake;
    const std::uint64_t n = in.request.paths.size();
    const std::uint64_t at_server = n / kServerShareDivisor;
    const double room = static_cast<double>(in.reserved_parts) / static_cast<double>(PathSet::kParts);
    const double paths = n == 0 ? 1.0 : static_cast<double>(in.next) / static_cast<double>(n);
    const double here = kRoomShare * room + kPathsShare * paths;
    on_its_way(n, at_server + static_cast<std::uint64_t>(here * static_cast<double>(n - at_server)));
    // A repeated path is done once it is read: there is nothing to import.
    import.done = add_saturating(import.done, in.repeats);
  }
  if (waiting > 0) {
    import.taking_in = true;
    import.queued = add_saturating(import.queued, waiting);
    import.read = add_saturating(import.read, read);
  }
  if (join_opening) {
    // The Join's videos are all in; its window opens once the list is taken in.
    import.taking_in = true;
    if (import.queued == 0) import.queued = import.done = import.read = join_list.paths.size();
  }
  return import;
}

void App::handle_explorer_request() {
  if (!explorer_action) return;
  add_to_join_list();  // the videos answered before this one come first
  ExplorerAction action = std::move(*explorer_action);
  explorer_action.reset();
  // The imported paths (each once, in entry order) and failures were read as the answers came.
  ui::PathList imported = std::move(action.imported);
  const std::uint64_t failures = action.failures;
  // A request of a million entries is freed over the next frames.
  released_.add(std::move(action.entries));
  action.index.clear(released_);
  action.imported_keys.clear(released_);

  using Kind = HandOverHold::Kind;
  HandOverHold shown;  // what the request ends in on the screen
  const auto failure = [&](std::string line) {
    shown.kind = Kind::Failure;
    shown.line = line;
    ui::push_notice(notices, log, std::move(line));
  };
  const auto file = [&](const fs::path& p) {
    shown.kind = Kind::File;
    shown.file = p;
  };
  switch (action.kind) {
    case launch::LaunchKind::Open:
      if (imported.empty()) {
        failure("Не удалось открыть файл из Проводника.");
      } else {
        file(imported.front());
        select_item_by_path(imported.front());
        join_opening = false;
        export_window_open = false;
        export_message.reset();
      }
      break;
    case launch::LaunchKind::QuickTrim:
      if (imported.empty()) {
        failure("Не удалось открыть файл для быстрой обрезки.");
      } else {
        file(imported.front());
        select_item_by_path(imported.front());
        segment_settings.codec = exporting::CodecChoice::Copy;
        export_mode = ui::ExportMode::Segments;
        join_opening = false;
        export_window_open = false;
        export_message.reset();
        ui::log_push(log, LogLevel::Info,
                     "Быстрая обрезка: задайте начало и конец, затем нажмите «Экспортировать».");
      }
      break;
    case launch::LaunchKind::Join: {
      std::optional<std::string> refusal;
      if (failures > 0)
        refusal = fmt::format("Склейка из Проводника не открыта: не распознано видео — {}.", failures);
      else if (imported.size() < 2)
        refusal = "Склейка из Проводника не открыта: нужно минимум два распознанных видео.";
      if (refusal) {
        // push_notice logs a new notice too, so the log holds the text twice.
        ui::log_push(log, LogLevel::Error, *refusal);
        failure(std::move(*refusal));
        break;
      }
      if (!selected) select_item_by_path(imported.front());
      const std::size_t count = imported.size();
      // Each path is there once already: the list takes them as they are.
      released_.add(std::move(join_list.paths));
      join_list.paths = std::move(imported);
      join_list.initialised = true;
      ++join_list.edits;
      // The window shows no part of the list: it opens when the view has the whole.
      join_opening = true;
      shown.kind = Kind::JoinWindow;
      export_window_open = false;
      ui::log_push(log, LogLevel::Info, fmt::format("Склейка из Проводника: {} видео", count));
      break;
    }
  }
  released_.add(std::move(imported));
  // Another start was told its request is carried out: a close waits until
  // what came of it has been in sight (hold_times.hpp). The start's own
  // request promised nothing.
  if (action.handed_over) {
    if (shown.kind == Kind::Failure)
      hold_failure(std::move(shown.line));
    else
      hold_hand_over(std::move(shown));
  }
  repaint_.request();
}

void App::take_encoder_probe() {
  if (!encoder_probe) return;
  media::EncoderSet found;
  switch (encoder_probe->try_recv(found)) {
    case TryRecv::Empty:
      return;  // looked at again next frame
    case TryRecv::Closed:
      encoder_probe.reset();  // no answer: no AV1 encoders
      return;
    case TryRecv::Value:
      break;
  }
  encoders = found;
  encoder_probe.reset();
  // The processor is asked only when the answer depends on it.
  const bool offered = encoders.aom_av1 || (encoders.svt_av1 && deps_.cpu_has_avx2 && deps_.cpu_has_avx2());
  if (offered) ui::log_push(log, LogLevel::Info, "Доступен экспорт в AV1");
}

// ---- shared with the user interface ----

void App::queue_import(std::vector<fs::path> paths, bool for_join) {
  std::vector<fs::path> asked;
  if (for_join) asked = paths;
  // A path on its way already is not sent again, nor twice within one batch.
  std::vector<fs::path> kept;
  kept.reserve(paths.size());
  for (auto& p : paths)
    if (importing.insert(p)) kept.push_back(std::move(p));

  if (kept.empty()) {
    // They join the list when their running import ends.
    for (const auto& p : asked) join_pending.insert(p);
    return;
  }
  const std::size_t n = kept.size();
  if (!import_worker_->send(std::move(kept))) {
    importing.clear();
    if (for_join) {
      ui::log_push(log, LogLevel::Error, "Не удалось отправить файлы на импорт.");
      export_message = "Не удалось отправить файлы на импорт.";
    } else {
      ui::push_notice(notices, log, "Не удалось отправить файлы на импорт.");
    }
    return;
  }
  for (const auto& p : asked) join_pending.insert(p);
  import_batches.push_back(n);
  import_queued = add_saturating(import_queued, n);
  repaint_.request();
}

void App::stop_playback() {
  if (!player.is_playing()) return;
  player.session.reset();
  player.restart_at.reset();
}

void App::load_selected(std::size_t index) {
  // A time field of the video left behind may be in the middle of an edit.
  if (selected && *selected != index && *selected < segment_lists.size() && *selected < library.size())
    ui::end_segment_edit(segment_lists[*selected], library[*selected].duration_ms);
  selected = index;
  media::PlayerContext ctx = player_context();
  media::load_media(player, library[index], ctx);
}

void App::select_item_by_path(const fs::path& path) {
  const std::optional<std::size_t> i = library_index(path);
  if (!i) return;
  stop_playback();
  load_selected(*i);
}

std::optional<std::size_t> App::library_index(const fs::path& path) {
  // Items appended since the last look-up join the index first.
  if (library_serials_.size() > library.size()) forget_library_index();
  for (std::size_t i = library_serials_.size(); i < library.size(); ++i) {
    library_keys_.insert({platform::path_key(library[i].path), next_serial_});
    library_serials_.push_back(next_serial_++);
  }
  const auto* found = library_keys_.find(platform::path_key(path));
  if (!found) return std::nullopt;
  const auto at = std::lower_bound(library_serials_.begin(), library_serials_.end(), found->second);
  if (at != library_serials_.end() && *at == found->second) {
    const auto i = static_cast<std::size_t>(at - library_serials_.begin());
    if (platform::same_path(library[i].path, path)) return i;
  }
  // The library was changed behind the index's back: build it again.
  forget_library_index();
  return library_index(path);
}

void App::forget_library_item(std::size_t index) {
  if (library_serials_.size() > library.size()) {
    forget_library_index();
    return;
  }
  if (index >= library_serials_.size()) return;  // not indexed yet
  const platform::OsString key = platform::path_key(library[index].path);
  if (const auto* found = library_keys_.find(key); found && found->second == library_serials_[index])
    library_keys_.erase(key);
  library_serials_.erase(library_serials_.begin() + static_cast<std::ptrdiff_t>(index));
}

void App::forget_library_index() {
  library_keys_.clear(released_);
  library_serials_.clear();
}

}  // namespace velko::app
