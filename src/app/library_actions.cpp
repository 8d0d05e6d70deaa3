// The library panel's requests, the add-video dialog, the drops and the shell.
#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/native_window.hpp"
#include "platform/path_compare.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/library.hpp"

namespace velko::app {

namespace fs = std::filesystem;

namespace {

// Pickers and a shell that refuse, for an App built without them (tests).
class NoDialogs : public platform::FileDialogs {
 public:
  // Each picker reports Failed with kNoDialogMessage, never Cancelled, so callers show the reason
  // as they would for a real failure.
  platform::DialogResult open_files(const platform::OpenFilesDialog&) override {
    return platform::DialogResult::failed(platform::kNoDialogMessage);
  }
  platform::DialogResult pick_folder(const platform::PickFolderDialog&) override {
    return platform::DialogResult::failed(platform::kNoDialogMessage);
  }
};

class NoShell : public platform::ShellOpener {
 public:
  // Every shell request fails with the same text, which callers turn into a notice.
  Status open_folder(const fs::path&) override { return fail("Оболочка недоступна."); }
  Status show_file(const fs::path&) override { return fail("Оболочка недоступна."); }
  Status open_link(std::string_view) override { return fail("Оболочка недоступна."); }
};

}  // namespace

const std::vector<platform::FileFilter>& add_video_filters() {
  // Built once, on first call. The second filter lets any file be picked.
  static const std::vector<platform::FileFilter> filters = {
      {"Видео", {"mp4", "mkv", "mov", "avi", "wmv", "flv", "webm", "m4v", "mpg", "mpeg", "m2v", "ts", "m2ts", "mts",
                 "vob", "3gp", "3g2", "ogv", "asf", "divx", "f4v", "rm", "rmvb", "dv", "mxf"}},
      {"Все файлы", {"*"}},
  };
  return filters;
}

void App::install_desktop(MainWindow& window) {
  // A factory in deps_ may be missing or may return null. Either way a refusing NoDialogs or
  // NoShell is installed, so later calls can dereference dialogs and shell without a check.
  dialogs = deps_.file_dialogs ? deps_.file_dialogs() : nullptr;
  if (!dialogs) dialogs = std::make_unique<NoDialogs>();
  shell = deps_.shell_opener ? deps_.shell_opener() : nullptr;
  if (!shell) shell = std::make_unique<NoShell>();
  owner_window_ = native_window_handle(window.native());
  // A drop target needs a native handle. If installing it fails, a warning is logged and the
  // window goes on without one; its callback holds a copy of repaint_, so a drop wakes the loop.
  if (deps_.install_drop_target && owner_window_) {
    auto target = deps_.install_drop_target(owner_window_, [r = repaint_] { r.request(); });
    if (target)
      drop_target = std::move(target).value();
    else
      ui::log_push(log, ui::LogLevel::Warning, target.error());
  }
}

void App::apply_library_action(const ui::LibraryAction& action) {
  const ui::LibraryStep step = ui::plan_library_action(action, library.size(), selected);
  if (step.open_add_dialog) {
    open_add_video_dialog(false);
    return;
  }
  // The order matters. The view is updated while every path is still present, forget_library_item
  // must find the item still at i, and segment_lists is erased at the same index so it stays
  // parallel with library.
  if (step.remove) {
    const std::size_t i = *step.remove;
    // The indexes drop this video alone: no other path is keyed again.
    join_view.update(join_list, library);
    forget_library_item(i);
    library.erase(library.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < segment_lists.size()) segment_lists.erase(segment_lists.begin() + static_cast<std::ptrdiff_t>(i));
    join_view.library_erased(i, join_list, library);
  }
  if (step.drop_preview) {
    stop_playback();
    player.session.reset();
    player.restart_at.reset();
  }
  selected = step.selected;
  // Load::Empty hands the player nullopt, so it shows no video.
  if (step.load == ui::LibraryStep::Load::Item && selected) {
    load_selected(*selected);
  } else if (step.load == ui::LibraryStep::Load::Empty) {
    media::PlayerContext ctx = player_context();
    media::load_media(player, std::nullopt, ctx);
  }
}

void App::open_add_video_dialog(bool for_join) {
  stop_playback();
  platform::OpenFilesDialog d;
  d.title = "Добавить видео";
  d.filters = add_video_filters();
  d.start_folder = platform::existing_folder(settings.last_video_directory);
  d.owner = owner_window_;
  platform::DialogResult r = dialogs->open_files(d);
  // Cancelled does nothing. Failed goes to the export window's message when the dialog came from
  // Join, otherwise to a notice. Chosen goes to queue_import, which leaves out paths already on
  // their way.
  switch (r.kind) {
    case platform::DialogResult::Kind::Cancelled:
      break;
    case platform::DialogResult::Kind::Failed:
      if (for_join) {
        // The export window covers the problem list: the reason shows in the window.
        ui::log_push(log, ui::LogLevel::Error, r.message);
        export_message = std::move(r.message);
      } else {
        ui::push_notice(notices, log, std::move(r.message));
      }
      break;
    case platform::DialogResult::Kind::Chosen:
      queue_import(std::move(r.paths), for_join);
      break;
  }
}

void App::open_result_folder(const fs::path& folder) {
  if (auto notice = platform::open_result_folder(*shell, folder)) ui::push_notice(notices, log, std::move(*notice));
}

void App::open_link(std::string_view link) {
  if (Status st = platform::open_in_shell(*shell, link); !st)
    ui::push_notice(notices, log, fmt::format("Не удалось открыть ссылку. {}", st.error()));
}

// SDL's drops from this frame come first, then the native target's, and empty paths are skipped.
// Clearing frame.dropped_files means a second call in the same frame gets nothing from it.
std::vector<fs::path> App::take_drops(Frame& frame) {
  std::vector<fs::path> paths;
  for (auto& p : frame.dropped_files)
    if (!p.empty()) paths.push_back(std::move(p));
  frame.dropped_files.clear();
  if (drop_target)
    for (auto& p : drop_target->take_dropped())
      if (!p.empty()) paths.push_back(std::move(p));
  return paths;
}

void App::show_drop_overlay() {
  // The overlay draws only while the drop target reports something hovering over the window.
  if (!drop_target) return;
  if (auto hovered = drop_target->hovered()) ui::show_drop_hover_overlay(*hovered, palette);
}

}  // namespace velko::app
