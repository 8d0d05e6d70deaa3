#pragma once
// The export queue: every job queued since start, at most two running at once in
// queuing order, each on a thread of its own, followed through its two cells.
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
#include <thread>
#include <vector>

#include "common/repaint.hpp"
#include "export/job.hpp"
#include "export/records.hpp"
#include "export/status.hpp"
#include "media/tools.hpp"

namespace velko::exporting {

inline constexpr std::size_t kExportPermits = 2;

// A counting semaphore whose waiters get permits first come, first served.
class FairSemaphore {
 public:
  explicit FairSemaphore(std::size_t permits) : permits_(permits) {}

  enum class Acquire { Granted, Cancelled, Closed };
  // Takes a place at the end of the line; the caller then waits with acquire.
  // Places are taken where jobs are queued, so that the threads' start order
  // does not matter.
  std::uint64_t join_line();
  // Waits at the given place for a permit. A cancel request on the cell ends
  // the wait (checked before the permit). The place is left either way.
  Acquire acquire(std::uint64_t place, const CancelReceiver& cancel);
  // Gives up a place that will never wait (its job did not start).
  void leave_line(std::uint64_t place);
  // Convenience: join_line and acquire.
  Acquire acquire(const CancelReceiver& cancel) { return acquire(join_line(), cancel); }
  void release();
  // Wakes every waiter with Closed; permits are no longer granted.
  void close();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t permits_;
  std::deque<std::uint64_t> line_;
  std::vector<std::uint64_t> cancelled_;
  std::uint64_t next_ticket_ = 0;
  bool closed_ = false;
};

// What a job's thread runs once it holds a permit; run_export_job normally.
using JobRunner = std::function<JobOutcome(ExportRequest, media::Tools, const CancelSender&, const CancelReceiver&,
                                           const StatusSink&)>;

// The thread of one job. Dropping it without join() lets the thread finish alone.
class JobTask {
 public:
  JobTask() = default;
  JobTask(JobTask&&) noexcept = default;
  JobTask& operator=(JobTask&& o) noexcept;
  ~JobTask();

  bool finished() const { return state_ && state_->load() != kRunning; }
  // The thread ended by an exception: it published no final status.
  bool panicked() const { return state_ && state_->load() == kPanicked; }
  void join();

  static constexpr int kRunning = 0, kEnded = 1, kPanicked = 2;
  std::thread thread;
  std::shared_ptr<std::atomic<int>> state_;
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
};

// 0 for Copy, 1 for H264, 2 for either AV1 encoder.
std::uint8_t codec_label_of(VideoCodec codec);

struct ExportQueue {
  explicit ExportQueue(Repaint repaint);
  ExportQueue(ExportQueue&&) = default;
  ExportQueue& operator=(ExportQueue&&) = default;
  // Jobs still followed are cancelled and waited for, as at exit.
  ~ExportQueue();

  std::vector<ExportJob> jobs;
  Repaint repaint;
  std::shared_ptr<FairSemaphore> permits;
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

// The body of a job's thread; `place` is its place in the permits' line.
void run_queued_job(ExportRequest request, media::Tools tools, CancelSender cancel_writer,
                    CancelReceiver cancel_reader, StatusSink sink, std::shared_ptr<FairSemaphore> permits,
                    std::uint64_t place, const JobRunner& runner);

inline constexpr std::string_view kJobPanicked = "Обработка отрезка прервана.";

// The App's per-frame look at one job: takes the latest status into the cached
// one (a cached Cancelling stays until a final value). On a final value, or a
// thread that ended without one, drops the handles and returns the final status
// for the log.
std::optional<JobStatus> follow_export_job(ExportJob& job);

}  // namespace velko::exporting
