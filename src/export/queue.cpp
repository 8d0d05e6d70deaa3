#include "export/queue.hpp"

#include <algorithm>
#include <utility>

#include "export/process.hpp"
#include "platform/thread.hpp"

namespace velko::exporting {

// ---- FairSemaphore ----

std::uint64_t FairSemaphore::join_line() {
  std::lock_guard lk(m_);
  line_.push_back(next_ticket_);
  return next_ticket_++;
}

void FairSemaphore::leave_line(std::uint64_t place) {
  {
    std::lock_guard lk(m_);
    if (auto it = std::find(line_.begin(), line_.end(), place); it != line_.end()) line_.erase(it);
    std::erase(cancelled_, place);
  }
  cv_.notify_all();
}

FairSemaphore::Acquire FairSemaphore::acquire(std::uint64_t place, const CancelReceiver& cancel) {
  // However this ends, also by an exception, the place is given up so that
  // the line behind it moves on.
  struct Leave {
    FairSemaphore& s;
    std::uint64_t place;
    ~Leave() { s.leave_line(place); }
  } leave{*this, place};

  if (cancel.borrow() == CancelState::CancelRequested) return Acquire::Cancelled;
  {
    // A free permit at the head of the line needs no waiting and no watch.
    std::lock_guard lk(m_);
    if (!closed_ && permits_ > 0 && !line_.empty() && line_.front() == place) {
      --permits_;
      return Acquire::Granted;
    }
  }
  CancelWatch watch(cancel, [this, place] {
    {
      std::lock_guard lk(m_);
      cancelled_.push_back(place);
    }
    cv_.notify_all();
  });

  Acquire result;
  {
    std::unique_lock lk(m_);
    // The cell itself is looked at too: a cancel stored before a permit came
    // free wins even when the watch has not woken yet.
    auto is_cancelled = [&] {
      return std::find(cancelled_.begin(), cancelled_.end(), place) != cancelled_.end() ||
             cancel.borrow() == CancelState::CancelRequested;
    };
    auto first = [&] { return !line_.empty() && line_.front() == place; };
    cv_.wait(lk, [&] { return is_cancelled() || (first() && permits_ > 0) || closed_; });
    if (is_cancelled())
      result = Acquire::Cancelled;
    else if (first() && permits_ > 0 && !closed_)
      result = Acquire::Granted;
    else
      result = Acquire::Closed;
    if (result == Acquire::Granted) --permits_;
  }
  // Before leaving: the watch's callback takes the lock that leave_line takes.
  watch.stop();
  return result;
}

void FairSemaphore::release() {
  {
    std::lock_guard lk(m_);
    ++permits_;
  }
  cv_.notify_all();
}

void FairSemaphore::close() {
  {
    std::lock_guard lk(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::size_t FairSemaphore::available() const {
  std::lock_guard lk(m_);
  return permits_;
}

std::size_t FairSemaphore::waiting() const {
  std::lock_guard lk(m_);
  return line_.size();
}

// ---- JobTask ----

JobTask& JobTask::operator=(JobTask&& o) noexcept {
  if (this != &o) {
    if (thread.joinable()) thread.detach();
    thread = std::move(o.thread);
    state_ = std::move(o.state_);
  }
  return *this;
}

JobTask::~JobTask() {
  if (thread.joinable()) thread.detach();
}

void JobTask::join() {
  if (thread.joinable()) thread.join();
}

// ---- the queue ----

std::uint8_t codec_label_of(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Copy:
      return 0;
    case VideoCodec::H264:
      return 1;
    case VideoCodec::Av1Svt:
    case VideoCodec::Av1Aom:
      return 2;
  }
  return 0;
}

ExportQueue::ExportQueue(Repaint r)
    : repaint(std::move(r)), permits(std::make_shared<FairSemaphore>(kExportPermits)), runner(run_export_job) {}

ExportQueue::~ExportQueue() {
  // Like the run time going away under its tasks: every job still running
  // stops ffmpeg and removes its temporary files before the queue is gone.
  for (auto& job : jobs)
    if (job.handles) request_cancel(job.handles->cancel, CancelState::CancelRequested);
  shutdown_export_queue(*this);
}

ExportJob* ExportQueue::find(std::uint64_t id) {
  for (auto& job : jobs)
    if (job.id == id) return &job;
  return nullptr;
}

ExportQueue new_export_queue(Repaint repaint) { return ExportQueue(std::move(repaint)); }

void run_queued_job(ExportRequest request, media::Tools tools, CancelSender cancel_writer,
                    CancelReceiver cancel_reader, StatusSink sink, std::shared_ptr<FairSemaphore> permits,
                    std::uint64_t place, const JobRunner& runner) {
  switch (permits->acquire(place, cancel_reader)) {
    case FairSemaphore::Acquire::Cancelled:
      publish_status(sink, JobStatus::Cancelled{});
      return;
    case FairSemaphore::Acquire::Closed:
      publish_status(sink, JobStatus::Failed{"Очередь экспорта закрыта."});
      return;
    case FairSemaphore::Acquire::Granted:
      break;
  }
  // Held until the final status is out, also when the runner throws.
  struct Permit {
    FairSemaphore& s;
    ~Permit() { s.release(); }
  } permit{*permits};

  publish_status(sink, JobStatus::Running{0.0f, std::nullopt});
  JobOutcome outcome = runner(std::move(request), std::move(tools), cancel_writer, cancel_reader, sink);
  request_cancel(cancel_writer, CancelState::Saving);

  JobStatus final_status;
  if (cancel_reader.borrow() == CancelState::CancelRequested) {
    final_status = JobStatus::Cancelled{};
  } else if (auto* d = outcome.get<JobOutcome::Done>()) {
    final_status = JobStatus::Done{d->path};
  } else if (auto* f = outcome.get<JobOutcome::Failed>()) {
    final_status = JobStatus::Failed{f->message};
  } else {
    final_status = JobStatus::Cancelled{};
  }
  publish_status(sink, std::move(final_status));
}

JobHandles spawn_export_job(ExportQueue& queue, ExportRequest request, media::Tools tools) {
  auto [cancel_tx, cancel_rx] = make_watch(CancelState::Active);
  auto [status_tx, status_rx] = make_watch(JobStatus{JobStatus::Queued{}});

  JobHandles h{cancel_tx, std::move(status_rx), JobTask{}};
  const std::uint64_t place = queue.permits->join_line();
  h.task.state_ = std::make_shared<std::atomic<int>>(JobTask::kRunning);
  try {
    h.task.thread = std::thread(
        [state = h.task.state_, request = std::move(request), tools = std::move(tools),
         cancel_tx = std::move(cancel_tx), cancel_rx = std::move(cancel_rx),
         sink = StatusSink{std::move(status_tx), queue.repaint}, permits = queue.permits,
         place, runner = queue.runner]() mutable {
          platform::set_current_thread_name("velko-export");
          int end = JobTask::kEnded;
          try {
            run_queued_job(std::move(request), std::move(tools), std::move(cancel_tx), std::move(cancel_rx),
                           sink, std::move(permits), place, runner);
          } catch (...) {
            end = JobTask::kPanicked;
          }
          // The cells close before the App can see the task as ended.
          sink.status.reset();
          state->store(end);
          sink.repaint.request();
        });
  } catch (...) {
    // No thread: the job shows as a task that ended without a result.
    queue.permits->leave_line(place);
    h.task.state_->store(JobTask::kPanicked);
  }
  return h;
}

std::uint64_t enqueue_export_job(ExportQueue& queue, media::Tools tools, std::string title, ExportRequest request) {
  JobHandles handles = spawn_export_job(queue, request, std::move(tools));
  std::uint64_t id = queue.next_id++;
  std::uint8_t label = codec_label_of(request.item.codec);
  queue.jobs.push_back(
      ExportJob{std::move(request), std::move(title), JobStatus{JobStatus::Queued{}}, id, std::move(handles), label});
  queue.repaint.request();
  return id;
}

void retry_export_job(ExportQueue& queue, media::Tools tools, std::uint64_t id) {
  ExportJob* job = queue.find(id);
  if (!job || !(job->status.is<JobStatus::Failed>() || job->status.is<JobStatus::Cancelled>())) return;
  job->handles = spawn_export_job(queue, job->request, std::move(tools));
  job->status = JobStatus::Queued{};
  queue.repaint.request();
}

bool cancel_export_job(ExportQueue& queue, std::uint64_t id) {
  ExportJob* job = queue.find(id);
  if (!job || !job->handles) return false;
  if (!request_cancel(job->handles->cancel, CancelState::CancelRequested)) return false;
  job->status = JobStatus::Cancelling{};
  return true;
}

void shutdown_export_queue(ExportQueue& queue) {
  for (auto& job : queue.jobs) {
    if (!job.handles) continue;
    JobHandles h = std::move(*job.handles);
    job.handles.reset();
    h.task.join();
  }
}

std::optional<JobStatus> follow_export_job(ExportJob& job) {
  if (!job.handles) return std::nullopt;
  JobHandles& h = *job.handles;
  // Read the task's end first: a status published before it ended is then seen below.
  bool ended = h.task.finished();
  JobStatus latest = h.status.borrow_and_update();
  if (latest.is_final()) {
    job.status = std::move(latest);
  } else if (ended) {
    job.status = JobStatus::Failed{std::string(kJobPanicked)};
  } else {
    if (!job.status.is<JobStatus::Cancelling>()) job.status = std::move(latest);
    return std::nullopt;
  }
  job.handles.reset();
  return job.status;
}

}  // namespace velko::exporting
