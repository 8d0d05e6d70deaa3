#pragma once
// The export queue: every job queued since start, at most two running at once in
// queuing order, followed through its two cells. Only running jobs have a thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/repaint.hpp"
#include "export/job.hpp"
#include "export/records.hpp"
#include "export/status.hpp"
#include "media/tools.hpp"

namespace velko::exporting {

inline constexpr std::size_t kExportPermits = 2;

// What a job's thread runs once it holds a permit; run_export_job normally.
using JobRunner = std::function<JobOutcome(ExportRequest, media::Tools, const CancelSender&, const CancelReceiver&,
                                           const StatusSink&)>;

// The end of one job's task, shared by the job's handles and the thread that
// runs it.
class JobTask {
 public:
  static constexpr int kRunning = 0, kEnded = 1, kPanicked = 2;
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int value = kRunning;
  };

  JobTask() = default;
  explicit JobTask(std::shared_ptr<State> s) : state_(std::move(s)) {}

  bool finished() const { return state_ && load() != kRunning; }
  // The task ended by an exception: it published no final status.
  bool panicked() const { return state_ && load() == kPanicked; }
  // Blocks until the task has ended.
  void join() const;
  // Marks the task ended (kEnded or kPanicked) and wakes join().
  static void end(State& s, int how);

  std::shared_ptr<State> state_;

 private:
  int load() const;
};

// One queued job that has no permit yet: its task's whole input, and no thread.
struct PendingJob {
  std::uint64_t ticket = 0;
  ExportRequest request;
  media::Tools tools;
  CancelSender cancel_writer;
  CancelReceiver cancel_reader;
  StatusSink sink;
  JobRunner runner;
  std::shared_ptr<JobTask::State> task;
  std::uint64_t listener = 0;  // on the cancel cell while it waits
};

// The two permits and the line of jobs waiting for one, first come, first
// served. A waiting job costs no thread: a job's thread starts when it gets a
// permit, and on ending hands its permit, thread and all, to the oldest waiting
// job. A cancel wakes a waiting job through its cancel cell.
class JobLine : public std::enable_shared_from_this<JobLine> {
 public:
  explicit JobLine(std::size_t permits) : permits_(permits) {}

  // Starts the job when a permit is free, otherwise puts it at the end of the
  // line. A job whose cancel cell already holds CancelRequested ends Cancelled.
  void submit(std::unique_ptr<PendingJob> job);
  // Ends every waiting job with "Очередь экспорта закрыта."; no permit is
  // granted any more.
  void close();
  std::size_t available() const;
  std::size_t waiting() const;
  // Blocks until no thread of this line runs any more.
  void wait_idle();

 private:
  void on_cancel(std::uint64_t ticket);
  // Runs the job, holding a permit, on a thread of its own.
  void start(std::unique_ptr<PendingJob> job);
  void work(std::unique_ptr<PendingJob> job);
  // Hands the caller's permit to the oldest waiting job; nothing when none
  // waits, and the permit went back.
  std::unique_ptr<PendingJob> next_or_release();

  mutable std::mutex m_;
  std::condition_variable idle_;
  std::size_t permits_;
  std::size_t threads_ = 0;
  std::deque<std::unique_ptr<PendingJob>> line_;
  std::uint64_t next_ticket_ = 0;
  bool closed_ = false;
};

struct JobHandles {
  CancelSender cancel;
  StatusReceiver status;  // with the version last read
  JobTask task;
};

struct ExportJob {
  ExportRequest request;  // as queued; retries start from it
  std::string title;
  JobStatus status;  // as last seen by the App
  std::uint64_t id = 0;
  std::optional<JobHandles> handles;
  std::uint8_t codec_label = 0;  // 0 Copy ("Быстро"), 1 H.264, 2 AV1
  // The warnings of its latest run as last seen, one sentence per line, and
  // how many of those lines the App has logged.
  std::string warnings;
  std::size_t warnings_logged = 0;
};

// 0 for Copy, 1 for H264, 2 for either AV1 encoder.
std::uint8_t codec_label_of(VideoCodec codec);

struct ExportQueue {
  explicit ExportQueue(Repaint repaint);
  // Moving hands everything over and leaves the source empty and unusable.
  // Assigning is refused: it would drop the jobs followed by the target.
  ExportQueue(ExportQueue&&) = default;
  ExportQueue& operator=(ExportQueue&&) = delete;
  ExportQueue(const ExportQueue&) = delete;
  ExportQueue& operator=(const ExportQueue&) = delete;
  // Jobs still followed are cancelled and waited for, as at exit.
  ~ExportQueue();

  std::vector<ExportJob> jobs;
  Repaint repaint;
  std::shared_ptr<JobLine> permits;
  std::uint64_t next_id = 1;
  JobRunner runner;

  ExportJob* find(std::uint64_t id);
};

ExportQueue new_export_queue(Repaint repaint);

// Starts the job's thread and appends the job as Queued; returns its id.
std::uint64_t enqueue_export_job(ExportQueue& queue, media::Tools tools, std::string title, ExportRequest request);

// Makes the job's two cells and starts its thread.
JobHandles spawn_export_job(ExportQueue& queue, ExportRequest request, media::Tools tools);

// Runs a Failed or Cancelled job again from its stored request, keeping its id,
// title, place and label; any other job or an unknown id is left alone.
void retry_export_job(ExportQueue& queue, media::Tools tools, std::uint64_t id);

// Cancels a followed job; when the request is stored the cached status becomes
// Cancelling and the result is true. False for an unknown id, a job no longer followed, or one that
// already committed its result.
bool cancel_export_job(ExportQueue& queue, std::uint64_t id);

// Blocks until the thread of every job still followed has ended, in list order,
// then drops their handles. Cancels nothing by itself.
void shutdown_export_queue(ExportQueue& queue);

// A job's task once it holds a permit: the cancel check, Running, the runner,
// the move to Saving and the final status. The caller gives the permit back.
void run_queued_job(PendingJob& job);

inline constexpr std::string_view kJobPanicked = "Обработка отрезка прервана.";

// The App's per-frame look at one job: takes the latest status into the cached
// one (a cached Cancelling stays until a final value) and the warnings it
// carries into `warnings`. On a final value, or a
// thread that ended without one, drops the handles and returns the final status
// for the log.
std::optional<JobStatus> follow_export_job(ExportJob& job);
// The warnings a status carries; none for Queued and Cancelling.
const std::string* warnings_of(const JobStatus& status);

}  // namespace velko::exporting
