// Request records and the job's two watch cells.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "export/records.hpp"
#include "export/status.hpp"

namespace velko::exporting {
namespace {

// join_plan_dimension rounds an odd size up to the next even one and lifts 0 and 1 to 2. For
// example, 719 becomes 720 and 1279 becomes 1280. Even values pass unchanged. At the top of the
// range, 0xFFFFFFFF cannot round up without wrapping to 0, so it comes back down to 0xFFFFFFFE.
TEST(JoinPlanSize, AtLeastTwoAndEvenWithoutWrapping) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 2}, {1, 2}, {2, 2}, {3, 4}, {719, 720}, {1279, 1280}, {1280, 1280},
      {0xFFFFFFFEu, 0xFFFFFFFEu}, {0xFFFFFFFFu, 0xFFFFFFFEu}};
  for (auto [in, want] : cases) EXPECT_EQ(join_plan_dimension(in), want) << in;
}

// Missing, zero, negative, infinite and NaN rates all fall back to 30. A finite positive rate such
// as 29.97 is returned exactly as given.
TEST(JoinPlanRate, FirstVideoRateOrThirty) {
  EXPECT_EQ(join_plan_frame_rate(std::nullopt), 30.0);
  EXPECT_EQ(join_plan_frame_rate(0.0), 30.0);
  EXPECT_EQ(join_plan_frame_rate(-24.0), 30.0);
  EXPECT_EQ(join_plan_frame_rate(std::numeric_limits<double>::infinity()), 30.0);
  EXPECT_EQ(join_plan_frame_rate(std::numeric_limits<double>::quiet_NaN()), 30.0);
  EXPECT_EQ(join_plan_frame_rate(29.97), 29.97);
}

// Each copy keeps the earlier fields and adds one more, and each time the newest field decides the
// kind. So split outranks join, join outranks a non-empty items list, and a request with none of
// these is a Trim.
TEST(RequestKind, FieldsDecideInOrder) {
  ExportRequest trim;
  EXPECT_EQ(request_kind(trim), RequestKind::Trim);

  ExportRequest segments = trim;
  segments.items.push_back(ExportItem{});
  EXPECT_EQ(request_kind(segments), RequestKind::JoinSegments);

  ExportRequest videos = segments;
  videos.join = JoinPlan{};
  EXPECT_EQ(request_kind(videos), RequestKind::JoinVideos);

  ExportRequest split = videos;
  split.split = SplitSpec{"", 1000};
  EXPECT_EQ(request_kind(split), RequestKind::Split);
}

// After the copy, b's join inputs and items are changed. a must keep duration 1000 and its single
// item, which shows that neither the optional join plan nor the vector shares storage with the
// copy. EXPECT_NE also shows that operator== looks at those fields.
TEST(ExportRequest, CopyIsDeep) {
  ExportRequest a;
  a.item.source = "a.mp4";
  a.items.push_back(ExportItem{});
  a.join = JoinPlan{};
  a.join->inputs.push_back(JoinInput{"x.mp4", 1000, 0, true});
  a.name = NameSpec::named(platform::to_os("n"));
  ExportRequest b = a;
  b.join->inputs[0].duration_ms = 5;
  b.items.clear();
  EXPECT_EQ(a.join->inputs[0].duration_ms, 1000u);
  EXPECT_EQ(a.items.size(), 1u);
  EXPECT_NE(a, b);
}

// request_cancel stores only when the cell holds Active. From Saving or CancelRequested it returns
// false and leaves both the value and the change flag as they were, whichever state was asked for.
TEST(RequestCancel, StoresOnlyFromActive) {
  struct Case {
    CancelState start;
    CancelState asked;
    bool stored;
    CancelState after;
  };
  const Case cases[] = {
      {CancelState::Active, CancelState::CancelRequested, true, CancelState::CancelRequested},
      {CancelState::Active, CancelState::Saving, true, CancelState::Saving},
      {CancelState::Saving, CancelState::CancelRequested, false, CancelState::Saving},
      {CancelState::CancelRequested, CancelState::Saving, false, CancelState::CancelRequested},
      {CancelState::CancelRequested, CancelState::CancelRequested, false, CancelState::CancelRequested},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_watch(c.start);
    // The flag is read before the call, so the check below asks only whether this call raised it.
    // It must be raised exactly when something was stored.
    const auto before = rx.has_changed();
    EXPECT_EQ(request_cancel(tx, c.asked), c.stored);
    EXPECT_EQ(rx.borrow(), c.after);
    EXPECT_EQ(rx.has_changed(), before || c.stored);
  }
}

// After the receiver has marked the value as seen, both kinds of later request are refused.
// Neither one raises the change flag again, so a waiter is not woken for nothing.
TEST(RequestCancel, SecondRequestChangesNothing) {
  auto [tx, rx] = make_watch(CancelState::Active);
  EXPECT_TRUE(request_cancel(tx, CancelState::CancelRequested));
  rx.borrow_and_update();
  EXPECT_FALSE(request_cancel(tx, CancelState::CancelRequested));
  EXPECT_FALSE(request_cancel(tx, CancelState::Saving));
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), CancelState::CancelRequested);
}

// Each round, 8 threads ask for CancelRequested and one asks for Saving, all on copies of the same
// sender. Exactly one request_cancel call may return true. The cell must end in the winner's
// state: Saving if the commit won, CancelRequested otherwise.
TEST(RequestCancel, RaceWithTheCommitHasExactlyOneWinner) {
  constexpr int kCancellers = 8;
  constexpr int kRounds = 150;
  constexpr int kThreads = kCancellers + 1;  // the last one commits
  // The same threads race in every round (starting 1,350 threads cost minutes
  // under the thread sanitizer). Each round they take a fresh cell's sender,
  // wait at a start gate on a condition variable (the library's barrier waits
  // on atomics, which now and then hang under Wine's threads), race, and report.
  std::mutex gate;
  std::condition_variable opened;
  // A thread on its round number mine waits until round >= mine. Setting round to kRounds lets
  // every thread through that wait, and then it returns.
  int round = -1;  // the round the threads may start; kRounds: leave
  int ready = 0, finished = 0;
  // Held in an optional so the main thread can publish a new cell's sender each round and drop its
  // own copy once the round is over.
  std::optional<CancelSender> sender;
  std::atomic<int> cancel_wins{0};
  std::atomic<bool> commit_won{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // mine tracks the round this thread takes part in next. It starts at 0, like the main loop's
      // r, and advances once per round.
      for (int mine = 0;; ++mine) {
        std::unique_lock lk(gate);
        opened.wait(lk, [&] { return round >= mine; });
        if (round == kRounds) return;
        // The copy is made under the lock, before the thread counts itself ready. The main thread
        // cannot reset sender while a thread is still reading it, because it waits for finished ==
        // kThreads first.
        CancelSender handle = *sender;  // the App's handle, shared by its callers
        ++ready;
        opened.notify_all();
        // This is the start gate: no thread calls request_cancel until all kThreads hold their
        // copy, so the calls overlap as much as possible.
        opened.wait(lk, [&] { return ready == kThreads; });
        // The lock is released before racing so that the request_cancel calls run concurrently
        // instead of one after another under gate.
        lk.unlock();
        if (t < kCancellers) {
          if (request_cancel(handle, CancelState::CancelRequested)) ++cancel_wins;
        } else {
          commit_won = request_cancel(handle, CancelState::Saving);
        }
        // The lock is taken again only to count this thread as finished, which is what the main
        // thread is waiting for.
        lk.lock();
        ++finished;
        opened.notify_all();
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    auto [tx, rx] = make_watch(CancelState::Active);
    // The counters are reset before round = r is published under the lock. A thread only touches
    // them after it sees the new round, so no thread sees the previous round's values.
    cancel_wins = 0;
    commit_won = false;
    {
      std::unique_lock lk(gate);
      sender = tx;
      ready = finished = 0;
      round = r;
      opened.notify_all();
      // Waiting releases gate, which lets the threads pass both of their waits. The main thread
      // continues only when all nine have counted themselves finished.
      opened.wait(lk, [&] { return finished == kThreads; });
      // Every thread has finished and holds its own copy by now, so dropping the shared sender
      // cannot race with a read of it.
      sender.reset();
    }
    // Exactly one winner means the 8 cancel wins plus the commit's result add up to 1 in every
    // round.
    EXPECT_EQ(cancel_wins + (commit_won ? 1 : 0), 1) << "round " << r;
    EXPECT_EQ(rx.borrow(), commit_won ? CancelState::Saving : CancelState::CancelRequested) << "round " << r;
  }
  {
    std::lock_guard lk(gate);
    // round = kRounds is set under the lock so no thread misses it. Each thread is waiting with
    // mine == kRounds, which satisfies the predicate, and the kRounds check then sends it home
    // before join.
    round = kRounds;
  }
  opened.notify_all();
  for (auto& t : threads) t.join();
}

// Three cases. wait_for wakes when another thread stores a matching value. It returns empty once
// every sender is gone, and here there are two copies, so both must be dropped. A value that
// already matches satisfies wait_for_until even with a deadline of now.
TEST(CancelCell, WaiterWakesOnRequestAndOnLastSenderGone) {
  {
    auto [tx, rx] = make_watch(CancelState::Active);
    std::thread asker([tx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      request_cancel(tx, CancelState::CancelRequested);
    });
    // wait_for returns the value that satisfied the predicate, or nothing when the cell closes
    // first.
    auto got = rx.wait_for([](CancelState s) { return s == CancelState::CancelRequested; });
    asker.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, CancelState::CancelRequested);
  }
  {
    auto [tx, rx] = make_watch(CancelState::Active);
    // A second copy means the cell has two senders. The dropper resets both, and wait_for returns
    // empty only after that, with the cell reported closed.
    CancelSender second = tx;
    std::thread dropper([a = std::move(tx), b = std::move(second)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      a.reset();
      b.reset();
    });
    EXPECT_FALSE(rx.wait_for([](CancelState s) { return s == CancelState::CancelRequested; }));
    EXPECT_TRUE(rx.is_closed());
    dropper.join();
  }
  {
    auto [tx, rx] = make_watch(CancelState::CancelRequested);
    // The current value counts: no wait.
    EXPECT_TRUE(rx.wait_for_until([](CancelState s) { return s == CancelState::CancelRequested; },
                                  std::chrono::steady_clock::now()));
  }
}

// Each publish_status call stores the value and calls the repaint callback once, so two writes
// give two repaints. A reader that reads only after both writes sees just the latest value; the
// Running state is overwritten, not queued.
TEST(PublishStatus, ReaderSeesTheLatestValueAndEveryWriteRepaints) {
  auto [tx, rx] = make_watch(JobStatus{});
  std::atomic<int> repaints{0};
  StatusSink sink{tx, Repaint([&] { ++repaints; })};
  // A default JobStatus is Queued. borrow_and_update marks it seen, so the cell starts with no
  // pending change.
  EXPECT_TRUE(rx.borrow_and_update().is<JobStatus::Queued>());
  EXPECT_FALSE(rx.has_changed());

  publish_status(sink, JobStatus::Running{0.25f, RemainingTime{15, 0}});
  publish_status(sink, JobStatus::Done{"out.mp4"});
  EXPECT_EQ(repaints, 2);
  EXPECT_TRUE(rx.has_changed());
  JobStatus seen = rx.borrow_and_update();
  ASSERT_TRUE(seen.is<JobStatus::Done>());
  EXPECT_EQ(seen.get<JobStatus::Done>()->path, std::filesystem::path("out.mp4"));
  EXPECT_TRUE(seen.is_final());
  EXPECT_FALSE(rx.has_changed());
}

// With the receiver dropped, publishing still succeeds and still calls repaint once. The job side
// therefore keeps working after the reader has gone.
TEST(PublishStatus, AfterTheReaderIsGoneNothingFails) {
  auto [tx, rx] = make_watch(JobStatus{});
  rx.reset();
  int repaints = 0;
  publish_status(StatusSink{tx, Repaint([&] { ++repaints; })}, JobStatus::Failed{"x"});
  EXPECT_EQ(repaints, 1);
}

// Queued, Running and Cancelling count as active; Done, Failed and Cancelled count as final.
TEST(JobStatus, ActiveAndFinalStates) {
  EXPECT_TRUE(JobStatus(JobStatus::Queued{}).is_active());
  EXPECT_TRUE(JobStatus(JobStatus::Running{}).is_active());
  EXPECT_TRUE(JobStatus(JobStatus::Cancelling{}).is_active());
  EXPECT_TRUE(JobStatus(JobStatus::Done{}).is_final());
  EXPECT_TRUE(JobStatus(JobStatus::Failed{}).is_final());
  EXPECT_TRUE(JobStatus(JobStatus::Cancelled{}).is_final());
}

}  // namespace
}  // namespace velko::exporting
