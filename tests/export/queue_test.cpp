// The queue with stand-in runners: permits, order, cancel, retry, shutdown.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "export/queue.hpp"
#include "jobs_support.hpp"

namespace velko::exporting {
namespace {

using namespace std::chrono_literals;

// Jobs are told apart by their item's start_ms, which the tests set to the id.
struct Script {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint64_t> started;
  std::set<std::uint64_t> open, ignore_cancel, commit_first, throws;
  std::map<std::uint64_t, JobOutcome> outcomes;
  std::vector<ExportRequest> requests;
  int running = 0, max_running = 0, ended = 0;

  void release(std::uint64_t key) {
    std::lock_guard lk(m);
    open.insert(key);
    cv.notify_all();
  }
  std::vector<std::uint64_t> starts() {
    std::lock_guard lk(m);
    return started;
  }
  bool wait_started(std::size_t n) {
    return test::eventually([&] { return starts().size() >= n; });
  }
};

JobRunner scripted(std::shared_ptr<Script> s) {
  return [s](ExportRequest r, media::Tools, const CancelSender& writer, const CancelReceiver& reader,
             const StatusSink&) -> JobOutcome {
    const std::uint64_t key = r.item.start_ms;
    bool ignore, commit, throws;
    {
      std::lock_guard lk(s->m);
      s->started.push_back(key);
      s->requests.push_back(r);
      s->max_running = std::max(s->max_running, ++s->running);
      ignore = s->ignore_cancel.count(key) > 0;
      commit = s->commit_first.count(key) > 0;
      throws = s->throws.count(key) > 0;
    }
    if (commit) request_cancel(writer, CancelState::Saving);
    bool cancelled = false;
    // A cancel wakes the wait below through the cell.
    auto listener = reader.listen([s] {
      std::lock_guard lk(s->m);
      s->cv.notify_all();
    });
    {
      std::unique_lock lk(s->m);
      s->cv.wait(lk, [&] {
        cancelled = !ignore && reader.borrow() == CancelState::CancelRequested;
        return cancelled || s->open.count(key) > 0;
      });
      if (s->open.count(key)) cancelled = false;
      --s->running;
      ++s->ended;
    }
    reader.unlisten(listener);
    if (throws) throw std::runtime_error("runner broke");
    if (cancelled) return JobOutcome::cancelled();
    std::lock_guard lk(s->m);
    auto it = s->outcomes.find(key);
    return it != s->outcomes.end() ? it->second : JobOutcome::done("/out/" + std::to_string(key) + ".mp4");
  };
}

// Assigning a queue would drop the handles of the jobs it follows.
static_assert(!std::is_move_assignable_v<ExportQueue> && !std::is_copy_assignable_v<ExportQueue>);

struct QueueFixture : ::testing::Test {
  QueueFixture() : queue(new_export_queue(Repaint())) { queue.runner = scripted(script); }
  ~QueueFixture() override {
    // Whatever a test left running ends now.
    std::lock_guard lk(script->m);
    for (std::uint64_t i = 0; i < 100; ++i) script->open.insert(i);
    script->cv.notify_all();
  }

  std::uint64_t add(std::string title = "") {
    ExportRequest r;
    r.item.start_ms = queue.next_id;
    r.item.end_ms = r.item.start_ms + 1000;
    if (title.empty()) title = "job " + std::to_string(queue.next_id);
    return enqueue_export_job(queue, media::Tools{"ffmpeg", "ffprobe"}, title, r);
  }
  JobStatus status(std::uint64_t id) {
    follow_export_job(*queue.find(id));
    return queue.find(id)->status;
  }
  JobStatus final_status(std::uint64_t id) {
    JobStatus s;
    test::eventually([&] {
      s = status(id);
      return s.is_final();
    });
    return s;
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  ExportQueue queue;
};

TEST_F(QueueFixture, ThirdJobWaitsUntilOneOfTwoEnds) {
  EXPECT_EQ(add(), 1u);
  EXPECT_EQ(add(), 2u);
  EXPECT_EQ(add(), 3u);
  ASSERT_TRUE(script->wait_started(2));
  std::this_thread::sleep_for(100ms);
  auto first_two = script->starts();
  EXPECT_EQ(std::set<std::uint64_t>(first_two.begin(), first_two.end()), (std::set<std::uint64_t>{1, 2}));
  EXPECT_TRUE(status(1).is<JobStatus::Running>());
  EXPECT_TRUE(status(3).is<JobStatus::Queued>());
  script->release(2);
  EXPECT_TRUE(final_status(2).is<JobStatus::Done>());
  ASSERT_TRUE(script->wait_started(3));
  EXPECT_EQ(script->starts().back(), 3u);
  script->release(1);
  script->release(3);
  EXPECT_TRUE(final_status(3).is<JobStatus::Done>());
  EXPECT_TRUE(final_status(1).is<JobStatus::Done>());
  EXPECT_EQ(script->max_running, 2);
  // A permit goes back right after the final status.
  EXPECT_TRUE(test::eventually([&] { return queue.permits->available() == 2; }));
}

TEST_F(QueueFixture, JobsStartInQueuingOrder) {
  for (int i = 0; i < 6; ++i) add();
  ASSERT_TRUE(script->wait_started(2));
  // Ending the later of the two running jobs first still lets the oldest waiting job go next.
  std::size_t started = 2;
  for (std::uint64_t end : {2, 1, 4, 3, 6, 5}) {
    script->release(end);
    final_status(end);
    // Each end lets exactly one waiting job go; wait for it before the next end.
    if (started < 6) {
      ASSERT_TRUE(script->wait_started(++started));
    }
  }
  // The first two start together; from then on one at a time in queuing order.
  auto order = script->starts();
  std::sort(order.begin(), order.begin() + 2);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(script->max_running, 2);
}

TEST_F(QueueFixture, CancelWhileQueuedNeverRunsAndTakesNoPermit) {
  add();
  add();
  add();
  ASSERT_TRUE(script->wait_started(2));
  EXPECT_TRUE(cancel_export_job(queue, 3));
  EXPECT_TRUE(queue.find(3)->status.is<JobStatus::Cancelling>());
  EXPECT_TRUE(final_status(3).is<JobStatus::Cancelled>());
  EXPECT_FALSE(queue.find(3)->handles);
  EXPECT_FALSE(cancel_export_job(queue, 3));
  EXPECT_EQ(queue.permits->available(), 0u);
  script->release(1);
  script->release(2);
  final_status(1);
  final_status(2);
  EXPECT_EQ(script->starts().size(), 2u);
  EXPECT_TRUE(test::eventually([&] { return queue.permits->available() == 2; }));
}

TEST_F(QueueFixture, CancelWhileRunningEndsCancelledWhateverTheRunnerSays) {
  // Before the jobs start: the runners read the set.
  script->ignore_cancel.insert(2);
  add();
  add();
  ASSERT_TRUE(script->wait_started(2));
  EXPECT_TRUE(cancel_export_job(queue, 1));
  EXPECT_TRUE(cancel_export_job(queue, 2));
  EXPECT_FALSE(cancel_export_job(queue, 2));
  EXPECT_TRUE(status(2).is<JobStatus::Cancelling>());  // stays until a final value
  EXPECT_TRUE(final_status(1).is<JobStatus::Cancelled>());
  script->release(2);  // its runner finishes with Done anyway
  EXPECT_TRUE(final_status(2).is<JobStatus::Cancelled>());
}

TEST_F(QueueFixture, CancelAfterTheCommitIsRefused) {
  script->commit_first.insert(1);
  add();
  ASSERT_TRUE(script->wait_started(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(cancel_export_job(queue, 1));
  EXPECT_TRUE(status(1).is<JobStatus::Running>());
  script->release(1);
  auto s = final_status(1);
  ASSERT_TRUE(s.is<JobStatus::Done>());
  EXPECT_EQ(s.get<JobStatus::Done>()->path, "/out/1.mp4");
}

TEST_F(QueueFixture, RetryKeepsIdTitleAndPlace) {
  script->outcomes.emplace(2, JobOutcome::failed("Сломалось."));
  add("первый");
  add("второй");
  add("третий");
  ASSERT_TRUE(script->wait_started(2));
  script->release(2);
  auto failed = final_status(2);
  ASSERT_TRUE(failed.is<JobStatus::Failed>());
  EXPECT_EQ(failed.get<JobStatus::Failed>()->message, "Сломалось.");
  ASSERT_TRUE(script->wait_started(3));
  EXPECT_TRUE(cancel_export_job(queue, 3));
  EXPECT_TRUE(final_status(3).is<JobStatus::Cancelled>());

  // Done and unknown jobs are left alone.
  script->release(1);
  EXPECT_TRUE(final_status(1).is<JobStatus::Done>());
  retry_export_job(queue, media::Tools{"ffmpeg", "ffprobe"}, 1);
  retry_export_job(queue, media::Tools{"ffmpeg", "ffprobe"}, 99);
  EXPECT_TRUE(queue.find(1)->status.is<JobStatus::Done>());
  EXPECT_FALSE(queue.find(1)->handles);

  {
    std::lock_guard lk(script->m);
    script->outcomes.clear();
  }
  auto stored = queue.find(2)->request;
  retry_export_job(queue, media::Tools{"ffmpeg", "ffprobe"}, 2);
  retry_export_job(queue, media::Tools{"ffmpeg", "ffprobe"}, 3);
  EXPECT_TRUE(queue.find(2)->status.is<JobStatus::Queued>());
  EXPECT_TRUE(queue.find(3)->status.is<JobStatus::Queued>());
  // A second retry of a job that is queued again does nothing.
  retry_export_job(queue, media::Tools{"ffmpeg", "ffprobe"}, 2);
  ASSERT_TRUE(script->wait_started(5));
  script->release(3);
  EXPECT_TRUE(final_status(2).is<JobStatus::Done>());
  EXPECT_TRUE(final_status(3).is<JobStatus::Done>());
  EXPECT_EQ(script->starts().size(), 5u);

  ASSERT_EQ(queue.jobs.size(), 3u);
  std::vector<std::pair<std::uint64_t, std::string>> rows;
  for (auto& j : queue.jobs) rows.emplace_back(j.id, j.title);
  EXPECT_EQ(rows, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "первый"}, {2, "второй"}, {3, "третий"}}));
  EXPECT_EQ(queue.next_id, 4u);
  EXPECT_EQ(queue.find(2)->request, stored);
  std::lock_guard lk(script->m);
  // The retried runs got the stored requests again.
  ASSERT_EQ(script->requests.size(), 5u);
  EXPECT_TRUE(script->requests[3] == stored || script->requests[4] == stored);
}

TEST_F(QueueFixture, ThrowingRunnerIsReportedAndCanBeRetried) {
  script->throws.insert(1);
  script->open.insert(1);
  add();
  auto s = final_status(1);
  ASSERT_TRUE(s.is<JobStatus::Failed>());
  EXPECT_EQ(s.get<JobStatus::Failed>()->message, "Обработка отрезка прервана.");
  EXPECT_EQ(queue.permits->available(), 2u);  // the thread has ended
  {
    std::lock_guard lk(script->m);
    script->throws.clear();
  }
  retry_export_job(queue, media::Tools{"ffmpeg", "ffprobe"}, 1);
  EXPECT_TRUE(final_status(1).is<JobStatus::Done>());
}

TEST_F(QueueFixture, ShutdownWaitsForEveryJob) {
  add();
  add();
  add();
  ASSERT_TRUE(script->wait_started(2));
  std::thread opener([s = script] {
    std::this_thread::sleep_for(150ms);
    for (std::uint64_t k : {1, 2, 3}) s->release(k);
  });
  shutdown_export_queue(queue);
  {
    std::lock_guard lk(script->m);
    EXPECT_EQ(script->ended, 3);
  }
  for (auto& j : queue.jobs) EXPECT_FALSE(j.handles);
  opener.join();
}

TEST_F(QueueFixture, ExitCancelsQueuedAtOnceAndWaitsForRunning) {
  script->ignore_cancel.insert(1);
  add();
  add();
  add();
  ASSERT_TRUE(script->wait_started(2));
  // The queued job first: a running job that stops at once would otherwise free its permit for it.
  for (auto j = queue.jobs.rbegin(); j != queue.jobs.rend(); ++j)
    request_cancel(j->handles->cancel, CancelState::CancelRequested);
  // Job 3 never got a permit: it ends at once.
  auto queued_done = test::eventually([&] { return queue.find(3)->handles->task.finished(); }, 2000ms);
  EXPECT_TRUE(queued_done);
  EXPECT_TRUE(queue.find(3)->handles->status.borrow().is<JobStatus::Cancelled>());
  std::thread opener([s = script] {
    std::this_thread::sleep_for(100ms);
    s->release(1);
  });
  shutdown_export_queue(queue);
  {
    std::lock_guard lk(script->m);
    EXPECT_EQ(script->ended, 2);
    EXPECT_EQ(std::set<std::uint64_t>(script->started.begin(), script->started.end()),
              (std::set<std::uint64_t>{1, 2}));
  }
  opener.join();
}

TEST_F(QueueFixture, ClosedLineRefusesWaitingAndNewJobs) {
  add();
  add();
  add();
  ASSERT_TRUE(script->wait_started(2));
  queue.permits->close();
  auto s = final_status(3);
  ASSERT_TRUE(s.is<JobStatus::Failed>());
  EXPECT_EQ(s.get<JobStatus::Failed>()->message, "Очередь экспорта закрыта.");
  add();
  s = final_status(4);
  ASSERT_TRUE(s.is<JobStatus::Failed>());
  EXPECT_EQ(s.get<JobStatus::Failed>()->message, "Очередь экспорта закрыта.");
  script->release(1);
  script->release(2);
  EXPECT_TRUE(final_status(1).is<JobStatus::Done>());
  EXPECT_TRUE(final_status(2).is<JobStatus::Done>());
  EXPECT_EQ(script->starts().size(), 2u);
}

TEST_F(QueueFixture, CancelTakesPrecedenceOverAFreePermit) {
  // A job whose cell already asks to cancel when it is handed in never runs,
  // even with both permits free.
  ExportRequest r;
  r.item.start_ms = 1;
  r.item.end_ms = 1000;
  auto [tx, rx] = make_watch(CancelState::Active);
  request_cancel(tx, CancelState::CancelRequested);
  auto [status_tx, status_rx] = make_watch(JobStatus{JobStatus::Queued{}});
  auto job = std::make_unique<PendingJob>();
  job->request = r;
  job->cancel_writer = tx;
  job->cancel_reader = rx;
  job->sink = StatusSink{std::move(status_tx), Repaint()};
  job->runner = queue.runner;
  job->task = std::make_shared<JobTask::State>();
  JobTask task(job->task);
  queue.permits->submit(std::move(job));
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(task.panicked());
  EXPECT_TRUE(status_rx.borrow().is<JobStatus::Cancelled>());
  EXPECT_TRUE(status_rx.is_closed());
  EXPECT_EQ(queue.permits->available(), 2u);
  EXPECT_TRUE(script->starts().empty());
}

// Waiting jobs cost no thread: a cancel ends a waiting job on the cancelling
// thread, at once, through its cell.
TEST_F(QueueFixture, ManyWaitingJobsAndCancelsWithoutPolling) {
  for (int i = 0; i < 200; ++i) add();
  ASSERT_TRUE(script->wait_started(2));
  EXPECT_EQ(queue.permits->waiting(), 198u);
  for (std::uint64_t id = 3; id <= 200; id += 2) {
    ASSERT_TRUE(cancel_export_job(queue, id));
    // Already final when the cancel returns: nothing had to wake up for it.
    EXPECT_TRUE(queue.find(id)->handles->status.borrow().is<JobStatus::Cancelled>()) << id;
    EXPECT_TRUE(queue.find(id)->handles->task.finished()) << id;
  }
  EXPECT_EQ(queue.permits->waiting(), 99u);
  // The rest still start in queuing order, one for each job that ends.
  std::vector<std::uint64_t> expected{1, 2};
  for (std::uint64_t id = 4; id <= 200; id += 2) expected.push_back(id);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    script->release(expected[k]);
    final_status(expected[k]);
    if (k + 2 < expected.size()) {
      ASSERT_TRUE(script->wait_started(k + 3));
      EXPECT_EQ(script->starts().back(), expected[k + 2]);
    }
  }
  EXPECT_EQ(script->max_running, 2);
}

}  // namespace
}  // namespace velko::exporting
