#pragma once
// Fixtures of the export job tests: tiny clips, fake tools, status recording
// and snapshots of an output folder.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "export/job.hpp"
#include "export/process.hpp"
#include "export/records.hpp"
#include "export/status.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "platform/os.hpp"
#include "support/gate.hpp"
#include "support/stall_time.hpp"
#include "support/support.hpp"

namespace velko::exporting {

// A failed comparison shows a job's outcome as its state and message, not its bytes.
inline void PrintTo(const JobOutcome& o, std::ostream* os) {
  if (auto* d = o.get<JobOutcome::Done>()) {
    *os << "Done: " << platform::path_to_utf8(d->path);
  } else if (auto* f = o.get<JobOutcome::Failed>()) {
    *os << "Failed: " << f->message;
  } else {
    *os << "Cancelled";
  }
}

// A status as its state and what it says, one line.
inline void print_status(const JobStatus& s, std::ostream* os) {
  if (auto* r = s.get<JobStatus::Running>()) {
    *os << "Running " << r->progress;
    if (!r->note.empty()) *os << " (" << r->note << ")";
    if (!r->warning.empty()) *os << ", warnings \"" << r->warning << "\"";
  } else if (auto* d = s.get<JobStatus::Done>()) {
    *os << "Done: " << platform::path_to_utf8(d->path);
    if (!d->warning.empty()) *os << ", warnings \"" << d->warning << "\"";
  } else if (auto* f = s.get<JobStatus::Failed>()) {
    *os << "Failed: " << f->message;
    if (!f->warning.empty()) *os << ", warnings \"" << f->warning << "\"";
  } else if (auto* c = s.get<JobStatus::Cancelled>()) {
    *os << "Cancelled";
    if (!c->warning.empty()) *os << ", warnings \"" << c->warning << "\"";
  } else {
    *os << (s.is<JobStatus::Queued>() ? "Queued" : "Cancelling");
  }
}

// The arguments of each run of the stand-in ffmpeg whose folder is `state`, in
// the order they started (its file "args").
inline std::vector<std::vector<std::string>> stand_in_runs(const std::filesystem::path& state) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream lines(test::read_file(state / "args"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string>& args = runs.emplace_back();
    std::istringstream fields(line);
    for (std::string a; std::getline(fields, a, '\x1f');) args.push_back(a);
  }
  return runs;
}

// `args` with every input decoded on one thread: how a stalled run is tried again.
inline std::vector<std::string> decoding_on_one_thread(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a == "-i") out.insert(out.end(), {"-threads", "1"});
    out.push_back(a);
  }
  return out;
}

}  // namespace velko::exporting

namespace velko::test {

// What a job published, one status a line, for a test that failed on it.
inline std::string statuses_text(const std::vector<exporting::JobStatus>& all) {
  std::ostringstream out;
  for (const auto& s : all) {
    exporting::print_status(s, &out);
    out << "\n";
  }
  return out.str();
}

struct ClipSpec {
  double seconds = 2.0;
  int width = 320;
  int height = 240;
  int rate = 25;
  bool audio = true;
  int audio_rate = 48000;
  std::string container = "mp4";  // file extension
};

// A testsrc + sine clip, H.264 (a key frame every second) and AAC.
std::filesystem::path make_clip(const std::filesystem::path& dir, const std::string& name, const ClipSpec& spec = {});

media::Tools test_tools();
media::MediaInfo probe(const std::filesystem::path& p);
// The file a job made; a failed or cancelled job fails the test and gives an empty path.
std::filesystem::path done_path(const exporting::JobOutcome& o);

// An item covering [start, end) of the clip, written into out_dir.
exporting::ExportItem item_for(const media::MediaInfo& m, std::uint64_t start_ms, std::uint64_t end_ms,
                               const std::filesystem::path& out_dir, exporting::VideoCodec codec);

// A shell script standing in for ffmpeg.
std::filesystem::path write_tool(const std::filesystem::path& dir, const std::string& name, const std::string& body);

// Every file under the folder with its bytes, by path relative to it.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);
// Names under the folder (recursively) that start with ".velko-".
std::vector<std::string> velko_leftovers(const std::filesystem::path& dir);

// Records every status a job's code publishes through its sink.
struct StatusLog {
  std::mutex m;
  std::vector<exporting::JobStatus> seen;
  exporting::StatusReceiver rx;
  std::vector<exporting::JobStatus> all() {
    std::lock_guard lk(m);
    return seen;
  }
};
struct RecordingSink {
  exporting::StatusSink sink;
  std::shared_ptr<StatusLog> log;
};
RecordingSink recording_sink();

double seconds(const media::MediaInfo& m);

// A job's cancel cell (Active) and a sink that records every status published.
struct Cells {
  Cells() {
    auto [tx, rx] = exporting::make_watch(exporting::CancelState::Active);
    cancel_tx = std::move(tx);
    cancel_rx = std::move(rx);
  }
  exporting::CancelSender cancel_tx;
  exporting::CancelReceiver cancel_rx;
  RecordingSink rec = recording_sink();
};

}  // namespace velko::test
