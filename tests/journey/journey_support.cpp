#include "journey_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/os.hpp"
#include "support/support.hpp"

namespace velko::journey {

// A failed ffmpeg run adds a test failure but still returns the path, so later checks meet a
// missing file.
fs::path make_clip(const fs::path& dir, const std::string& name, const Clip& c) {
  const fs::path out = dir / platform::path_from_utf8(name);
  // "-g" set to the frame rate gives one key frame a second, e.g. every 25 frames at rate 25.
  const std::vector<std::string> args = {
      "-f", "lavfi", "-i", fmt::format("testsrc=size={}x{}:rate={}:duration={}", c.width, c.height, c.rate, c.seconds),
      "-f", "lavfi", "-i", fmt::format("sine=frequency={}:sample_rate=48000:duration={}", c.tone_hz, c.seconds),
      "-c:v", "libopenh264", "-g", std::to_string(c.rate), "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "64k", platform::path_to_utf8(out)};
  std::string err;
  if (!test::run_ffmpeg(args, &err)) ADD_FAILURE() << "could not make " << name << ": " << err;
  return out;
}

media::Tools test_tools() { return media::Tools{test::ffmpeg_exe(), test::ffprobe_exe()}; }

media::MediaInfo probe(const fs::path& file) {
  std::error_code ec;
  // fs::canonical fails when the file does not exist, which is reported as no result rather than a
  // failed probe.
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) {
    ADD_FAILURE() << "no result at " << platform::path_to_utf8(file);
    return {};
  }
  auto r = media::probe_media(test_tools(), canonical, fs::file_size(canonical));
  if (!r) {
    ADD_FAILURE() << "probe failed for " << platform::path_to_utf8(file) << ": " << r.error();
    return {};
  }
  return *r;
}

// Milliseconds to seconds, e.g. 4500 gives 4.5; an unknown duration gives -1, which no expected
// length matches.
double seconds(const media::MediaInfo& m) { return m.duration_ms ? static_cast<double>(*m.duration_ms) / 1000.0 : -1; }

platform::DialogResult AnsweringDialogs::open_files(const platform::OpenFilesDialog& d) {
  std::lock_guard lk(s_->m);
  s_->file_titles.push_back(d.title);
  // The title is recorded even when the picker is answered as cancelled.
  if (s_->files.empty()) return platform::DialogResult::cancelled();
  return platform::DialogResult::chosen(s_->files);
}

platform::DialogResult AnsweringDialogs::pick_folder(const platform::PickFolderDialog& d) {
  std::lock_guard lk(s_->m);
  s_->folder_titles.push_back(d.title);
  if (s_->folder.empty()) return platform::DialogResult::cancelled();
  return platform::DialogResult::chosen({s_->folder});
}

Status RecordingShell::open_folder(const fs::path& folder) {
  std::lock_guard lk(s_->m);
  s_->folders.push_back(folder);
  return {};
}

Status RecordingShell::show_file(const fs::path& file) {
  std::lock_guard lk(s_->m);
  s_->files.push_back(file);
  return {};
}

Status RecordingShell::open_link(std::string_view url) {
  std::lock_guard lk(s_->m);
  s_->links.emplace_back(url);
  return {};
}

std::map<std::string, FileState> snapshot(const fs::path& dir) {
  std::map<std::string, FileState> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = platform::path_to_utf8(fs::relative(e.path(), dir));
    FileState st;
    // Folders are listed too, with size and hash zero, so a folder added or removed still shows in
    // a comparison.
    if (e.is_regular_file()) {
      st.size = e.file_size();
      // FNV-1a over the bytes: enough to see a change of a small file.
      std::uint64_t h = 1469598103934665603ull;
      for (unsigned char ch : test::read_file(e.path())) h = (h ^ ch) * 1099511628211ull;
      st.hash = h;
    }
    files[rel] = st;
  }
  return files;
}

std::vector<std::string> velko_leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = platform::path_to_utf8(e.path().filename());
    // rfind from position 0 matches only at the start of the name.
    if (name.rfind(".velko-", 0) == 0) found.push_back(platform::path_to_utf8(e.path()));
  }
  return found;
}

}  // namespace velko::journey
