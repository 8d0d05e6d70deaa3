// Stand-in until the upload form exists: the form's file is not kept yet.
#include "ui/youtube/upload_entry.hpp"

namespace velko::ui {

void set_upload_file(YouTubeState& state, std::filesystem::path) {
  if (state.task) return;  // an operation runs: the form stays as it is
  state.account_window_open = false;
  state.upload_window_open = true;
}

}  // namespace velko::ui
