/*
 * Runs the side parts of one ffmpeg run: a drain thread keeps the tail of the error output while
 * the run's thread reads progress lines and publishes Running statuses. Verdicts records a cancel
 * or stall from other threads and kills ffmpeg. watch_ffmpeg_progress then settles the run's end
 * against those verdicts, and reaps the child only when neither came.
 */
#include "export/race.hpp"

#include <utility>

#include "export/scratch.hpp"

namespace velko::exporting {

std::string stderr_read_error_text() { return "Не удалось прочитать ошибки FFmpeg."; }

std::string collect_stderr(platform::PipeReader& pipe) {
  std::string buf;
  buf.reserve(kStderrKeep);
  char chunk[kStderrChunk];
  for (;;) {
    auto n = pipe.read(chunk, sizeof chunk);
    // A failed read (no value) or a zero-byte read ends the collection; what was read so far is
    // kept.
    if (!n || *n == 0) break;
    // Drops the oldest bytes so that only the newest kStderrKeep stay: with 8000 held and 2048
    // just read, the first 1856 are erased.
    if (buf.size() + *n > kStderrKeep) buf.erase(0, buf.size() + *n - kStderrKeep);
    buf.append(chunk, *n);
  }
  pipe.close();
  return buf;
}

StderrDrain::StderrDrain(platform::Child& child) : child_(child) {
  // The pipe moves into the thread; a throw leaves an empty text instead of escaping the thread.
  thread_ = std::thread([this, pipe = std::move(child.err())]() mutable {
    try {
      text_ = collect_stderr(pipe);
    } catch (...) {
      text_.clear();
    }
  });
}

StderrDrain::~StderrDrain() {
  // Still joinable means take() was never called; killing ffmpeg ends the error output, so the
  // drain finishes and the join returns.
  if (thread_.joinable()) {
    child_.kill();
    thread_.join();
  }
}

std::string StderrDrain::take() {
  thread_.join();
  return std::move(text_);
}

void Verdicts::cancel() {
  std::lock_guard lk(m_);
  // The flag is set under the lock before the kill, so settle reports Cancelled rather than the
  // exit that the kill causes.
  cancelled_ = true;
  child_.kill();
}

void Verdicts::stall(Stillness s) {
  std::lock_guard lk(m_);
  stalled_ = s;
  child_.kill();
}

bool Verdicts::ended() {
  std::lock_guard lk(m_);
  return decided();
}

RaceEnd watch_ffmpeg_progress(platform::Child& child, Verdicts& verdicts, StallWatch& stall, ProgressState& state,
                              const RunReport& report) {
  RaceEnd end;
  ProgressMarks marks;
  LineReader reader(child.out());
  std::string line;
  while (reader.next(line)) {
    if (verdicts.ended()) break;
    if (marks.changed_by(line)) stall.progressed();
    if (auto u = parse_progress_line(state, line, report.total_ms)) {
      JobStatus::Running running = report.mapping.apply(*u);
      running.note = report.note;
      running.warning = LeftoverLog::so_far();
      publish_status(report.sink, std::move(running));
    }
  }
  // A read error counts only when no watch has decided; otherwise settle reports the watch's
  // verdict.
  if (reader.error() && !verdicts.ended()) {
    end.kind = RaceEnd::Kind::Error;
    end.error = *reader.error();
  }
  // Standard output ended and ffmpeg is exiting. The wait leaves the child
  // unreaped, so a watch's kill meanwhile stays safe; the kill also ends the
  // wait, and a cancel that came first wins.
  if (end.kind == RaceEnd::Kind::Exited) {
    if (auto ended = child.wait_ended(); !ended) {
      end.kind = RaceEnd::Kind::Error;
      end.error = ended.error();
      // Not reaped: settled as an error unless a watch came first.
      return verdicts.settle(std::move(end), [](RaceEnd&) {});
    }
  }
  return verdicts.settle(std::move(end), [&child](RaceEnd& e) {
    e.exit_status = child.wait();
    if (!child.wait_error().empty()) {
      e.kind = RaceEnd::Kind::Error;
      e.error = child.wait_error();
    }
  });
}

}  // namespace velko::exporting
