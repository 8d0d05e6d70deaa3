/*
 * Test helpers for export-job tests. They build synthetic clips with ffmpeg, probe them, turn
 * probe results into export items, unwrap job outcomes, inspect output directories and record
 * status publications. Failures are reported through gtest's ADD_FAILURE, so the test keeps
 * running and the helper returns an empty value instead of throwing.
 */
#include "jobs_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "platform/os.hpp"
#include "support/support.hpp"

namespace velko::test {

namespace fs = std::filesystem;

fs::path make_clip(const fs::path& dir, const std::string& name, const ClipSpec& s) {
  fs::path out = dir / name;
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   fmt::format("testsrc=size={}x{}:rate={}:duration={}", s.width, s.height, s.rate,
                                               s.seconds)};
  // Audio is a second lavfi input, so the output is encoded with both a video stream and an AAC
  // stream.
  if (s.audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             fmt::format("sine=frequency=440:sample_rate={}:duration={}", s.audio_rate, s.seconds)});
  }
  // The GOP length equals the frame rate, which puts one keyframe every second; rate 25 gives "-g
  // 25".
  args.insert(args.end(), {"-c:v", "libopenh264", "-g", std::to_string(s.rate), "-pix_fmt", "yuv420p"});
  if (s.audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k"});
  args.push_back(platform::path_to_utf8(out));
  std::string err;
  // The path is returned even on failure, so the file may not exist.
  if (!run_ffmpeg(args, &err)) ADD_FAILURE() << "could not make " << name << ": " << err;
  return out;
}

media::Tools test_tools() { return media::Tools{ffmpeg_exe(), ffprobe_exe()}; }

media::MediaInfo probe(const fs::path& p) {
  // The path is canonicalised before probing, which throws if the file is missing.
  auto canonical = fs::canonical(p);
  auto r = media::probe_media(test_tools(), canonical, fs::file_size(canonical));
  if (!r) {
    ADD_FAILURE() << "probe failed for " << p << ": " << r.error();
    return {};
  }
  return *r;
}

fs::path done_path(const exporting::JobOutcome& o) {
  if (auto* f = o.get<exporting::JobOutcome::Failed>()) ADD_FAILURE() << "failed: " << f->message;
  if (o.is<exporting::JobOutcome::Cancelled>()) ADD_FAILURE() << "cancelled";
  // Any outcome other than Done yields an empty path.
  auto* d = o.get<exporting::JobOutcome::Done>();
  return d ? d->path : fs::path();
}

exporting::ExportItem item_for(const media::MediaInfo& m, std::uint64_t start_ms, std::uint64_t end_ms,
                               const fs::path& out_dir, exporting::VideoCodec codec) {
  exporting::ExportItem it;
  it.frame_rate = m.frame_rate;
  it.source = m.path;
  it.output_dir = out_dir;
  it.start_ms = start_ms;
  it.end_ms = end_ms;
  it.video_stream = m.video_stream;
  it.width = m.width;
  it.height = m.height;
  it.codec = codec;
  it.quality = exporting::Quality::Compact;
  return it;
}

fs::path write_tool(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  write_file(p, "#!/bin/sh\n" + body);
  // The script starts with a shebang, and the owner gets execute rights so it can run as a tool.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return p;
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = platform::path_to_utf8(fs::relative(e.path(), dir));
    // Directories are stored as "<dir>", so comparing two snapshots also checks the tree layout.
    files[rel] = e.is_regular_file() ? read_file(e.path()) : std::string("<dir>");
  }
  return files;
}

std::vector<std::string> velko_leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    auto name = platform::path_to_utf8(e.path().filename());
    // rfind from position 0 tests for the ".velko-" prefix only.
    if (name.rfind(".velko-", 0) == 0) found.push_back(platform::path_to_utf8(e.path()));
  }
  return found;
}

RecordingSink recording_sink() {
  auto [tx, rx] = exporting::make_watch(exporting::JobStatus{exporting::JobStatus::Queued{}});
  auto log = std::make_shared<StatusLog>();
  log->rx = std::move(rx);
  // Called right after each publication on the publishing thread.
  Repaint repaint([weak = std::weak_ptr<StatusLog>(log)] {
    if (auto l = weak.lock()) {
      std::lock_guard lk(l->m);
      l->seen.push_back(l->rx.borrow());
    }
  });
  return RecordingSink{exporting::StatusSink{std::move(tx), std::move(repaint)}, log};
}

// The result is -1 when the duration is unknown; 2500 ms gives 2.5.
double seconds(const media::MediaInfo& m) { return m.duration_ms ? static_cast<double>(*m.duration_ms) / 1000.0 : -1; }

}  // namespace velko::test
