#pragma once
// What the whole-window journey needs besides the window driver: tiny clips made
// by the test ffmpeg, a folder picker and a shell that answer for the desktop,
// snapshots of folders, and probing of the results.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "platform/dialogs.hpp"
#include "platform/shell.hpp"

namespace velko::journey {

namespace fs = std::filesystem;

struct Clip {
  double seconds = 3.0;
  int width = 320;
  int height = 240;
  int rate = 25;
  int tone_hz = 440;
};

// A testsrc + sine clip: H.264 with a key frame every second, AAC audio.
fs::path make_clip(const fs::path& dir, const std::string& name, const Clip& clip);

media::Tools test_tools();
// The result as ffprobe sees it; a failed probe fails the test.
media::MediaInfo probe(const fs::path& file);
double seconds(const media::MediaInfo& m);

// Answers the pickers as the user would: the chosen folder for every folder
// picker, the given files for the file picker. Records every title asked.
class AnsweringDialogs final : public platform::FileDialogs {
 public:
  struct Shared {
    std::mutex m;
    fs::path folder;
    std::vector<fs::path> files;
    std::vector<std::string> folder_titles;
    std::vector<std::string> file_titles;
  };
  explicit AnsweringDialogs(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  platform::DialogResult open_files(const platform::OpenFilesDialog& d) override;
  platform::DialogResult pick_folder(const platform::PickFolderDialog& d) override;

 private:
  std::shared_ptr<Shared> s_;
};

// Records what the App asks the shell to open and opens nothing.
class RecordingShell final : public platform::ShellOpener {
 public:
  struct Shared {
    std::mutex m;
    std::vector<fs::path> folders;
    std::vector<fs::path> files;
    std::vector<std::string> links;
  };
  explicit RecordingShell(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Status open_folder(const fs::path& folder) override;
  Status show_file(const fs::path& file) override;
  Status open_link(std::string_view url) override;

 private:
  std::shared_ptr<Shared> s_;
};

// Every file under the folder with its size and bytes' hash, by relative path.
struct FileState {
  std::uintmax_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> snapshot(const fs::path& dir);
// Names under the folder (recursively) that begin with ".velko-".
std::vector<std::string> velko_leftovers(const fs::path& dir);

}  // namespace velko::journey
