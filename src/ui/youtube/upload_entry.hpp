#pragma once
#include <filesystem>

#include "ui/youtube/youtube_state.hpp"

namespace velko::ui {

// A finished result for the upload form: opens the upload window with it unless an upload runs.
void set_upload_file(YouTubeState& state, std::filesystem::path file);

}  // namespace velko::ui
