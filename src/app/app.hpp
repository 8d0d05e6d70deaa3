#pragma once
// The application object: everything the window shows or edits, the per-frame
// logic that takes in the workers' answers, and the exit hook.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/frame.hpp"
#include "app/hold_times.hpp"
#include "app/path_set.hpp"
#include "common/channel.hpp"
#include "common/chunked_vector.hpp"
#include "common/gradual_hash.hpp"
#include "common/release_queue.hpp"
#include "common/repaint.hpp"
#include "common/result.hpp"
#include "export/queue.hpp"
#include "export/records.hpp"
#include "launch/ipc.hpp"
#include "launch/wire.hpp"
#include "media/import.hpp"
#include "media/player.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "platform/dialogs.hpp"
#include "platform/drop_target.hpp"
#include "platform/shell.hpp"
#include "settings/settings.hpp"
#include "ui/auto/auto_scenario.hpp"
#include "ui/explorer/explorer_dialog.hpp"
#include "ui/library.hpp"
#include "ui/export/export_state.hpp"
#include "ui/export/join_rules.hpp"
#include "ui/log.hpp"
#include "ui/in_sight.hpp"
#include "ui/style.hpp"
#include "ui/workspace/import_failures.hpp"
#include "ui/workspace/segments.hpp"
#include "ui/workspace/workspace_status.hpp"
#include "ui/youtube/youtube_state.hpp"
#include "youtube/auth.hpp"

namespace velko::app {

// A file whose last import failed, for the problem list; one per path, found by its key.
using ImportFailure = ui::ImportFailure;

struct ExplorerOutcome {
  enum class Kind { Pending, Failed, Imported };
  Kind kind = Kind::Pending;
  std::filesystem::path canonical;  // Imported: the path of the probed record
};

struct ExplorerEntry {
  std::filesystem::path requested;
  ExplorerOutcome outcome;
};

// A launch request whose files are being imported.
struct ExplorerAction {
  ChunkedVector<ExplorerEntry> entries;  // without repetitions, in request order
  launch::LaunchKind kind = launch::LaunchKind::Open;
  // Another start was answered "Accepted" for it: a close waits for its
  // videos or failures to be in sight, within the bound of hold_times.hpp.
  bool handed_over = false;
  // Each entry by the key of its path, and the entries still pending: an
  // answer finds its entry at once, however long the request.
  GradualHashTable<std::unordered_map<platform::OsString, std::size_t>> index;
  std::size_t pending = 0;
  // The outcomes read so far, in entry order, a slice per frame, so that the
  // last answer never has to walk every entry: entries before `read` are
  // settled; `imported` holds their canonical paths, each once.
  std::size_t read = 0;
  ui::PathList imported;  // the Join list to be, in blocks
  PathSet imported_keys;
  std::uint64_t failures = 0;

  bool complete() const { return pending == 0; }
  bool all_read() const { return read == entries.size(); }
};

// A launch request read in a slice per frame, so that a long one never holds a frame.
struct LaunchIntake {
  launch::LaunchRequest request;
  std::size_t next = 0;  // the first path not read yet
  std::size_t repeats = 0;  // of the paths read, those that repeat an earlier one
  std::size_t reserved_parts = 0;  // of the key tables, made room in for the whole request
  ExplorerAction action;
  media::ImportBatch batch;
  PathSet keys;
};
// Paths of a launch request read in one frame.
inline constexpr std::size_t kLaunchPathsPerFrame = 4096;
// Keys the key tables of a launch request make room for in one frame (a part
// of each table at least): zeroing it takes about what reading a frame's paths does.
inline constexpr std::size_t kLaunchRoomPerFrame = 16 * kLaunchPathsPerFrame;
// Import answers taken in one frame; the rest wait in the channel for the next
// frame, which is asked for at once. Each answer writes a log line and
// touches a few keyed tables, so a frame stays short however many arrived;
// with a million videos each touch is a walk through memory no cache holds,
// some 20 microseconds an answer in all.
inline constexpr std::size_t kImportEventsPerFrame = 512;
// Entries of a finished launch request read, and elements of dropped
// containers freed, in one frame.
inline constexpr std::size_t kEntriesReadPerFrame = 4096;
inline constexpr std::size_t kReleasesPerFrame = 4096;
// Why a close was refused while another start's videos were on their way.
inline constexpr std::string_view kStayedOpenLine =
    "Окно осталось открытым, чтобы показать видео, переданные при повторном запуске Velko.";

// A request another start was told "Accepted" for, lost at the server before
// it reached the window.
inline constexpr std::string_view kLostHandOverLine =
    "Видео, переданные при повторном запуске Velko, не открыты: запрос не удалось прочитать.";

// The windows that block the main window. Exactly one of those that are open is
// shown, the first of this order; the others wait under it and show once it
// closes. Only the export window is ever opened while another one is open (by a
// hand-over from Explorer), so it comes last.
enum class BlockingWindow { None, YouTubeAccount, YouTubeUpload, ExplorerDialog, Export };
struct BlockingFlags {
  bool youtube_account = false;
  bool youtube_upload = false;
  bool explorer_dialog = false;
  bool export_window = false;
};
BlockingWindow shown_blocking_window(const BlockingFlags& open);

// What the App takes from the system, replaceable for tests.
struct AppDeps {
  // The icon loader and the fonts of the toolkit.
  std::function<void()> install_toolkit_resources;
  std::function<std::optional<media::Tools>()> find_tools;
  std::function<Result<std::filesystem::path>()> settings_dir;
  std::function<std::unique_ptr<media::ImportWorker>(std::optional<media::Tools>, Repaint)> start_import_worker;
  // Starts the encoder probe, which sends one answer (or drops the sender).
  std::function<std::thread(media::Tools, Sender<media::EncoderSet>, Repaint)> start_encoder_probe;
  std::function<bool()> cpu_has_avx2;
  std::function<std::shared_ptr<const youtube::GoogleClient>()> load_google_client;
  // Where the preview's pictures go; null: OpenGL textures.
  std::shared_ptr<media::TextureSink> textures;
  std::shared_ptr<const media::Clock> clock;
  // The preview's sound device; empty: the system's default output.
  std::function<Result<std::shared_ptr<media::AudioOutput>>()> open_audio;
  // The desktop: pickers, the shell and the drop target; empty ones refuse.
  std::function<std::unique_ptr<platform::FileDialogs>()> file_dialogs;
  std::function<std::unique_ptr<platform::ShellOpener>()> shell_opener;
  std::function<Result<std::unique_ptr<platform::DropTarget>>(platform::NativeWindow, std::function<void()>)>
      install_drop_target;
  // The registry work of the Explorer dialog; empty: the real one.
  std::optional<ui::ExplorerOps> explorer_ops;
  // Changes what the YouTube windows and the poll reach (the workers); empty: nothing.
  std::function<void(ui::YouTubeContext&)> adjust_youtube_context;
  // The same for the Auto scenario (its upload worker, the clipboard).
  std::function<void(ui::AutoContext&)> adjust_auto_context;

  // The product's choices.
  static AppDeps system();
};

class App final : public FrameHooks {
 public:
  App(CreationContext& ctx, std::unique_ptr<launch::IpcServer> ipc, std::optional<launch::LaunchRequest> initial,
      AppDeps deps = AppDeps::system());
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void logic(Frame& frame) override;
  void ui(Frame& frame) override;
  void presented() override;
  bool agree_to_close() override;
  void on_exit() override;
  ImVec4 clear_color() const override;

  // Shared by the logic and the user interface.
  void queue_import(std::vector<std::filesystem::path> paths, bool for_join);
  void select_item_by_path(const std::filesystem::path& path);
  void toggle_theme();
  // The library panel's request, carried out at once.
  void apply_library_action(const ui::LibraryAction& action);
  // Stops playback, shows the picker and sends the chosen files as one batch.
  void open_add_video_dialog(bool for_join);
  // A result's folder in Explorer; a failure becomes a notice.
  void open_result_folder(const std::filesystem::path& folder);
  void open_link(std::string_view link);
  // The export window's or the jobs panel's request, carried out at once.
  void run_export_action(ui::ExportAction action);
  // A transport request of the workspace on the player, or the add-video dialog.
  void perform_transport(const media::PlayerAction& action);
  // What the import line shows: the batches under way, the launch requests on
  // their way to one (from the moment their starts were answered), and a Join
  // whose list is taken in until its window opens.
  ui::ImportProgress import_progress() const;
  // The YouTube windows, the Explorer dialog or the export window cover the main window.
  bool blocking_window_open() const;
  // Which of them is on screen.
  BlockingWindow shown_blocking_window() const;
  const ui::ExplorerOps& explorer_ops() const;
  // The YouTube windows' and poll's view of the desktop (youtube_ui.cpp).
  ui::YouTubeContext youtube_context();
  void show_youtube_windows();
  // The Auto scenario's reach: repaint, clipboard, shell, report form (auto_ui.cpp).
  ui::AutoContext auto_context();
  // The Auto settings strip below the title bar; its height, 0 when not shown.
  float show_auto_strip(ImVec2 pos, float width);
  void show_auto_window();

  // --- State: the main thread's only. ---
  std::unique_ptr<launch::IpcServer> ipc;  // null when this start serves no hand-overs
  exporting::ExportQueue export_queue;
  std::optional<Receiver<media::EncoderSet>> encoder_probe;
  ui::YouTubeState youtube_state;
  std::optional<std::size_t> selected;
  media::Player player;
  ui::ExplorerDialog explorer_dialog;
  std::deque<launch::LaunchRequest> pending_launches;
  exporting::ExportSettings segment_settings;
  ui::JoinList join_list;
  ui::JoinView join_view;  // what the Join window shows, followed as the list and library change
  // A Join handed over: its window opens once the view has taken in the whole list.
  bool join_opening = false;
  exporting::ExportSettings split_settings;
  std::string split_interval = "00:10:00.000";
  ui::Log log;
  media::MediaList library;
  std::deque<ui::SegmentList> segment_lists;  // parallel to library
  std::deque<std::uint64_t> import_batches;   // unanswered paths of each outstanding batch
  std::uint64_t import_queued = 0;
  std::uint64_t import_done = 0;
  ui::ImportFailureList import_failures;
  std::vector<std::string> notices;
  ui::StatusAreaMemory status_memory;  // keeps a job under a resting pointer in place
  // A close was refused for videos handed over by another start: a line over
  // every window says so until nothing handed over holds a close any more.
  bool stayed_for_hand_over = false;
  settings::Settings settings;
  std::optional<media::Tools> tools;
  std::optional<ExplorerAction> explorer_action;
  std::optional<LaunchIntake> launch_intake;  // the request being read in, before its batch goes
  std::optional<std::string> export_message;
  ui::AutoScenario auto_scenario;
  std::optional<std::string> startup_notice;
  PathSet join_pending;
  PathSet importing;
  ui::Palette palette;
  media::EncoderSet encoders;
  bool light_theme = false;
  bool export_window_open = false;
  bool log_window_open = false;
  ui::ExportMode export_mode = ui::ExportMode::Segments;
  std::unique_ptr<platform::FileDialogs> dialogs;
  std::unique_ptr<platform::ShellOpener> shell;
  std::unique_ptr<platform::DropTarget> drop_target;  // null where the window has none

 private:
  void install_desktop(MainWindow& window);
  std::vector<std::filesystem::path> take_drops(Frame& frame);
  void show_drop_overlay();
  media::PlayerContext player_context();
  void stop_playback();
  void load_selected(std::size_t index);
  void take_launch_requests();
  // A request another start was answered "Accepted" for is still on its way
  // to the screen: at the server, waiting here, read in, importing, or
  // carried out and its result not in sight long enough yet.
  bool hand_over_unfinished() const;
  // The line for a refused close goes once nothing handed over is on its way.
  void settle_stay_line();
  void take_import_events();
  void on_probed(media::ImportEvent::Probed probed);
  void on_failed(media::ImportEvent::Failed failed);
  void on_batch_done();
  void on_import_worker_gone();
  // Reads the settled outcomes of the launch request being carried out, within
  // this frame's share; true when every entry has been read.
  bool read_explorer_outcomes(std::size_t budget);
  // A complete request whose outcomes are all read is handled; false while
  // its reading goes on in later frames.
  bool finish_explorer_request();
  bool settle_explorer_entry(const std::filesystem::path& requested, const std::filesystem::path* canonical);
  void start_pending_launch();
  // The import line's counts start again once nothing is on its way.
  void settle_import_display();
  void handle_explorer_request();
  void take_encoder_probe();
  void remember_folder(const std::filesystem::path& file);
  // The library item with this path, found by the path's key.
  std::optional<std::size_t> library_index(const std::filesystem::path& path);
  void forget_library_index();
  // The item at this index is about to leave the library: the index drops it alone.
  void forget_library_item(std::size_t index);
  // Appends this frame's videos asked for by the Join mode to its list, each once.
  void add_to_join_list();
  // Parts of one frame of the main window.
  struct UiSlots;
  float show_title_bar_panel(Frame& frame, bool blocked, UiSlots& slots);
  void carry_out_title_bar_action(const ui::TitleBarAction& action);
  float show_library_panel(float top, bool blocked, UiSlots& slots);
  void show_central_panel(Frame& frame, ImVec2 min, ImVec2 max, bool blocked, UiSlots& slots);
  void show_central_workspace(Frame& frame, ImVec2 min, ImVec2 max, UiSlots& slots);
  void show_workspace_area(const ui::WorkspaceStatusInputs& in, UiSlots& slots);
  void show_export_window();
  void show_other_windows();
  // Export actions.
  std::optional<std::string> run_export();
  std::optional<std::string> run_segments_export();
  std::optional<std::string> run_join_export();
  std::optional<std::string> run_split_export();
  std::vector<const media::MediaInfo*> join_sources();
  void pick_output_folder();
  bool avx2() const;

  MainWindow& window_;
  platform::NativeWindow owner_window_ = 0;
  Repaint repaint_;
  AppDeps deps_;
  std::optional<std::filesystem::path> settings_dir_;
  std::string settings_dir_error_;
  // The front of pending_launches is this start's own request: it promised
  // nothing to another process, so it never holds a close.
  bool own_request_waiting_ = false;
  // What a request another start handed over ended in (the video selected, a
  // problem line, the Join window). It holds a close until it has been in
  // sight for a second, can no longer be shown (its video left the library or
  // was put aside, its line was hidden, its window closed), or the window has
  // been on the screen for five seconds since (HoldTimes). Each request keeps
  // its own, whatever comes after it.
  struct HandOverHold {
    enum class Kind { File, Failure, JoinWindow };
    Kind kind = Kind::File;
    std::filesystem::path file;  // File: the video it selected
    std::size_t notice = 0;      // Failure: its problem line, notices[notice]
    std::string line;            //   with this text
    HoldTimes times;
    bool same_result(const HandOverHold& o) const {
      return kind == o.kind && file == o.file && notice == o.notice && line == o.line;
    }
  };
  std::vector<HandOverHold> holds_;
  // Where this frame drew what hand-overs end in, judged once it is presented.
  struct HandOverDrawn {
    std::optional<std::filesystem::path> media;  // the video the preview's header names
    ui::DrawnItem media_name;
    std::vector<ui::DrawnItem> notice_lines;  // by the notices' order
    ui::DrawnItem join_window;  // in Join mode, with its whole list
  };
  HandOverDrawn drawn_;
  // The accepted hand-overs the window came forward for: over other
  // programs' windows at most once each.
  std::uint64_t raised_for_ = 0;
  // The frame asked for when the next hold ends by time.
  std::optional<media::TimePoint> hold_frame_at_;
  // When the window saw the latest request accepted (a new count in
  // incoming_): every hold ends ten seconds after that.
  std::optional<media::TimePoint> accepted_at_;
  // Takes what the server has accepted into incoming_; true when a request is new.
  bool take_incoming(media::TimePoint now);
  // Nothing handed over may hold a close any more: the latest acceptance is
  // ten seconds old.
  bool holding_over(media::TimePoint now) const;
  // A frame when the next hold ends by time, so its line goes with it.
  void ask_frame_at_next_end(media::TimePoint now);
  void hold_hand_over(HandOverHold hold);
  void hold_failure(std::string line);
  // In sight in the frame just presented.
  bool hold_shown(const HandOverHold& hold) const;
  bool hold_showable(const HandOverHold& hold) const;
  // Lets go of the holds that have ended by `now` or can no longer be shown.
  void end_holds(media::TimePoint now);
  // The window over other programs' windows, once for each hand-over accepted.
  void raise_for_hand_overs();
  // Requests answered "Accepted" at the server and not taken here yet.
  launch::Incoming incoming_;
  // Batches go to it and its answers come back; dropped before the other
  // workers, killing a running ffprobe.
  std::unique_ptr<media::ImportWorker> import_worker_;
  // The library's items by path key, for library[0, library_serials_.size()):
  // each key names the item's serial number, and the serials of the items, in
  // library order, rise. A removal takes out one key and one serial, so the
  // others need no new keys.
  GradualHashTable<std::unordered_map<platform::OsString, std::uint64_t>> library_keys_;
  std::deque<std::uint64_t> library_serials_;  // in blocks: growing never copies them all in one frame
  std::uint64_t next_serial_ = 0;
  std::vector<std::filesystem::path> join_additions_;
  // Large containers given up (a finished request, a hidden problem list),
  // freed a slice per frame.
  ReleaseQueue released_;
  std::size_t entries_read_this_frame_ = 0;
  std::thread encoder_probe_thread_;
};

// The add-video dialog's filters: "Видео" with its 25 extensions, then "Все файлы".
const std::vector<platform::FileFilter>& add_video_filters();

// Both counters of the import display grow without wrapping.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b);

// The file name of a path as text, lossily converted; "Файл" when it has none.
std::string path_to_text(const std::filesystem::path& path);

// The log line of one finished job; nothing for a job that has not ended.
void describe_export_result(ui::Log& log, const exporting::ExportJob& job);

// Logs the job's warnings that have not been logged yet, in order.
void log_job_warnings(ui::Log& log, exporting::ExportJob& job);

// Takes the latest status of every followed job, logs each warning as it
// comes and each end once, after the job's warnings.
void poll_export_jobs(exporting::ExportQueue& queue, ui::Log& log);

// Whether the encoder probe's answer offers AV1 on this processor.
bool av1_export_offered(const media::EncoderSet& encoders, bool avx2);

// Gives the pipe server a callback that asks for a repaint, and fires it once
// when requests are waiting already.
void install_repaint_waker(launch::IpcServer& ipc, const Repaint& repaint);


// The app-creator of the start-up code: installs the window frame, then builds
// the App with the pipe server (may be null) and the request of this start.
AppCreator make_app_creator(std::unique_ptr<launch::IpcServer> ipc, std::optional<launch::LaunchRequest> initial);

}  // namespace velko::app
