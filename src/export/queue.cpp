#include "export/queue.hpp"

#include <algorithm>
#include <utility>

#include "export/scratch.hpp"
#include "platform/thread.hpp"

namespace velko::exporting {

// ---- JobTask ----

int JobTask::load() const {
  std::lock_guard lk(state_->m);
  return state_->value;
}

void JobTask::join() const {
  if (!state_) return;
  std::unique_lock lk(state_->m);
  state_->cv.wait(lk, [&] { return state_->value != kRunning; });
}

void JobTask::end(State& s, int how) {
  {
    std::lock_guard lk(s.m);
    s.value = how;
  }
  s.cv.notify_all();
}

namespace {

constexpr std::string_view kQueueClosed = "Очередь экспорта закрыта.";

// Drops the job's ends of both cells, then marks its task ended: the cells
// close before the App can see the task as ended. `between` runs in between.
template <class F>
void close_job(PendingJob& job, int how, F&& between) {
  Repaint repaint = job.sink.repaint;
  job.sink.status.reset();
  job.cancel_writer.reset();
  job.cancel_reader.reset();
  between();
  JobTask::end(*job.task, how);
  repaint.request();
}

void close_job(PendingJob& job, int how) {
  close_job(job, how, [] {});
}

// A job that never got a permit ends with this status.
void end_unstarted(PendingJob& job, JobStatus status) {
  publish_status(job.sink, std::move(status));
  close_job(job, JobTask::kEnded);
}

}  // namespace

// ---- JobLine ----

void JobLine::submit(std::unique_ptr<PendingJob> job) {
  // The cancel check comes before the permit.
  if (job->cancel_reader.borrow() == CancelState::CancelRequested) {
    end_unstarted(*job, JobStatus::Cancelled{});
    return;
  }
  CancelReceiver cell = job->cancel_reader;
  std::uint64_t ticket;
  {
    std::lock_guard lk(m_);
    ticket = job->ticket = next_ticket_++;
  }
  // In place before the job can wait, so that no cancel goes unseen.
  job->listener = cell.listen([weak = weak_from_this(), ticket] {
    if (auto line = weak.lock()) line->on_cancel(ticket);
  });
  enum { Wait, Start, Refuse } what;
  {
    std::lock_guard lk(m_);
    if (closed_) {
      what = Refuse;
    } else if (permits_ > 0) {
      // A permit is free only while nobody waits.
      --permits_;
      ++threads_;
      what = Start;
    } else {
      line_.push_back(std::move(job));
      what = Wait;
    }
  }
  switch (what) {
    case Refuse:
      cell.unlisten(std::exchange(job->listener, 0));
      end_unstarted(*job, JobStatus::Failed{std::string(kQueueClosed)});
      return;
    case Start:
      cell.unlisten(std::exchange(job->listener, 0));
      start(std::move(job));
      return;
    case Wait:
      // A cancel stored before the listener was in place.
      if (cell.borrow() == CancelState::CancelRequested) on_cancel(ticket);
      return;
  }
}

void JobLine::on_cancel(std::uint64_t ticket) {
  std::unique_ptr<PendingJob> job;
  {
    std::lock_guard lk(m_);
    auto it = std::find_if(line_.begin(), line_.end(), [&](const auto& j) { return j->ticket == ticket; });
    if (it == line_.end() || (*it)->cancel_reader.borrow() != CancelState::CancelRequested) return;
    job = std::move(*it);
    line_.erase(it);
  }
  // It ends at once, on the cancelling thread, and takes no permit.
  end_unstarted(*job, JobStatus::Cancelled{});
}

void JobLine::start(std::unique_ptr<PendingJob> job) {
  while (job) {
    auto holder = std::make_shared<std::unique_ptr<PendingJob>>(std::move(job));
    Status started = platform::start_detached_thread(
        "velko-export", [self = shared_from_this(), holder] { self->work(std::move(*holder)); });
    if (started) return;
    // No thread: the job shows as a task that ended without a result, and the
    // permit goes on to the next.
    close_job(**holder, JobTask::kPanicked, [&] { job = next_or_release(); });
    if (job) job->cancel_reader.unlisten(std::exchange(job->listener, 0));
  }
}

void JobLine::work(std::unique_ptr<PendingJob> job) {
  while (job) {
    int how = JobTask::kEnded;
    try {
      run_queued_job(*job);
    } catch (...) {
      how = JobTask::kPanicked;
    }
    // The permit, and this thread, go to the longest-waiting job before the
    // task counts as ended.
    std::unique_ptr<PendingJob> next;
    close_job(*job, how, [&] { next = next_or_release(); });
    job = std::move(next);
    if (job) job->cancel_reader.unlisten(std::exchange(job->listener, 0));
  }
}

std::unique_ptr<PendingJob> JobLine::next_or_release() {
  std::lock_guard lk(m_);
  if (!closed_ && !line_.empty()) {
    auto job = std::move(line_.front());
    line_.pop_front();
    return job;
  }
  ++permits_;
  --threads_;
  idle_.notify_all();
  return nullptr;
}

void JobLine::close() {
  std::deque<std::unique_ptr<PendingJob>> waiting;
  {
    std::lock_guard lk(m_);
    closed_ = true;
    waiting.swap(line_);
  }
  for (auto& job : waiting) {
    job->cancel_reader.unlisten(std::exchange(job->listener, 0));
    end_unstarted(*job, JobStatus::Failed{std::string(kQueueClosed)});
  }
}

std::size_t JobLine::available() const {
  std::lock_guard lk(m_);
  return permits_;
}

std::size_t JobLine::waiting() const {
  std::lock_guard lk(m_);
  return line_.size();
}

void JobLine::wait_idle() {
  std::unique_lock lk(m_);
  idle_.wait(lk, [&] { return threads_ == 0; });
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
    : repaint(std::move(r)), permits(std::make_shared<JobLine>(kExportPermits)), runner(run_export_job) {}

ExportQueue::~ExportQueue() {
  // Like the run time going away under its tasks: every job still running
  // stops ffmpeg and removes its temporary files before the queue is gone.
  for (auto& job : jobs)
    if (job.handles) request_cancel(job.handles->cancel, CancelState::CancelRequested);
  shutdown_export_queue(*this);
  // Jobs no longer followed may still be running; no thread outlives the queue.
  if (permits) {
    permits->close();
    permits->wait_idle();
  }
}

ExportJob* ExportQueue::find(std::uint64_t id) {
  for (auto& job : jobs)
    if (job.id == id) return &job;
  return nullptr;
}

ExportQueue new_export_queue(Repaint repaint) { return ExportQueue(std::move(repaint)); }

void run_queued_job(PendingJob& job) {
  if (job.cancel_reader.borrow() == CancelState::CancelRequested) {
    publish_status(job.sink, JobStatus::Cancelled{});
    return;
  }
  publish_status(job.sink, JobStatus::Running{0.0f, std::nullopt});
  LeftoverLog leftovers(job.sink);
  JobOutcome outcome =
      job.runner(std::move(job.request), std::move(job.tools), job.cancel_writer, job.cancel_reader, job.sink);
  request_cancel(job.cancel_writer, CancelState::Saving);

  // The job's warnings (what it could not remove, ffmpeg runs that stalled)
  // went out with its Running status as they came; the final status carries
  // them all, for a reader who missed one.
  std::string warning = leftovers.text();
  JobStatus final_status;
  if (job.cancel_reader.borrow() == CancelState::CancelRequested) {
    final_status = JobStatus::Cancelled{std::move(warning)};
  } else if (auto* d = outcome.get<JobOutcome::Done>()) {
    final_status = JobStatus::Done{d->path, std::move(warning)};
  } else if (auto* f = outcome.get<JobOutcome::Failed>()) {
    final_status = JobStatus::Failed{f->message, std::move(warning)};
  } else {
    final_status = JobStatus::Cancelled{std::move(warning)};
  }
  publish_status(job.sink, std::move(final_status));
}

JobHandles spawn_export_job(ExportQueue& queue, ExportRequest request, media::Tools tools) {
  auto [cancel_tx, cancel_rx] = make_watch(CancelState::Active);
  auto [status_tx, status_rx] = make_watch(JobStatus{JobStatus::Queued{}});
  auto task = std::make_shared<JobTask::State>();
  JobHandles h{cancel_tx, std::move(status_rx), JobTask(task)};

  auto job = std::make_unique<PendingJob>();
  job->request = std::move(request);
  job->tools = std::move(tools);
  job->cancel_writer = std::move(cancel_tx);
  job->cancel_reader = std::move(cancel_rx);
  job->sink = StatusSink{std::move(status_tx), queue.repaint};
  job->runner = queue.runner;
  job->task = std::move(task);
  queue.permits->submit(std::move(job));
  return h;
}

std::uint64_t enqueue_export_job(ExportQueue& queue, media::Tools tools, std::string title, ExportRequest request) {
  JobHandles handles = spawn_export_job(queue, request, std::move(tools));
  std::uint64_t id = queue.next_id++;
  std::uint8_t label = codec_label_of(request.item.codec);
  queue.jobs.push_back(
      ExportJob{std::move(request), std::move(title), JobStatus{JobStatus::Queued{}}, id, std::move(handles), label, {}, 0});
  queue.repaint.request();
  return id;
}

void retry_export_job(ExportQueue& queue, media::Tools tools, std::uint64_t id) {
  ExportJob* job = queue.find(id);
  if (!job || !(job->status.is<JobStatus::Failed>() || job->status.is<JobStatus::Cancelled>())) return;
  job->handles = spawn_export_job(queue, job->request, std::move(tools));
  job->status = JobStatus::Queued{};
  job->warnings.clear();
  job->warnings_logged = 0;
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

const std::string* warnings_of(const JobStatus& status) {
  if (const auto* r = status.get<JobStatus::Running>()) return &r->warning;
  if (const auto* d = status.get<JobStatus::Done>()) return &d->warning;
  if (const auto* f = status.get<JobStatus::Failed>()) return &f->warning;
  if (const auto* c = status.get<JobStatus::Cancelled>()) return &c->warning;
  return nullptr;
}

std::optional<JobStatus> follow_export_job(ExportJob& job) {
  if (!job.handles) return std::nullopt;
  JobHandles& h = *job.handles;
  // Read the task's end first: a status published before it ended is then seen below.
  bool ended = h.task.finished();
  JobStatus latest = h.status.borrow_and_update();
  if (const std::string* w = warnings_of(latest)) job.warnings = *w;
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
