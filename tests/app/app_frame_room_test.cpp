// What one frame of App::logic allocates while a long request or list grows:
// a frame's slice of work, whatever the whole's size. Memory the process has
// never touched costs a page fault per page on first use, so a frame that
// makes room for a whole request at once holds the window for all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app_fixture.hpp"
#include "platform/os.hpp"
#include "support/alloc_count.hpp"

namespace velko::app::test {
namespace {

using launch::LaunchKind;

// The bytes of the costliest frame from the hand-over of n distinct paths to
// the frame that sends their batch.
std::size_t costliest_intake_frame(std::size_t n) {
  std::vector<fs::path> request;
  request.reserve(n);
  for (std::size_t i = 0; i < n; ++i) request.push_back(abs_path("v/" + std::to_string(i) + ".mp4"));
  AppHarness h;
  h.hand_over(LaunchKind::Join, request);
  request = {};
  std::optional<media::ImportBatch> batch;
  std::size_t costliest = 0;
  for (int frames = 0; !batch && frames < 2000; ++frames) {
    {
      velko::test::CountAllocations count;
      h.frame();
      costliest = std::max(costliest, count.so_far().bytes);
    }
    batch = h.sent();
  }
  EXPECT_TRUE(batch);
  if (batch) {
    EXPECT_EQ(batch->size(), n);
  }
  return costliest;
}

// A frame of a long request allocates about what a frame of one that fits in
// a frame does: its own paths, and the key tables' room made for the whole
// request a slice per frame, not all at once.
TEST(AppLaunchRoom, NoIntakeFrameAllocatesInProportionToTheRequest) {
  const std::size_t one_frame = costliest_intake_frame(kLaunchPathsPerFrame);
  ASSERT_GT(one_frame, 0u);
  for (const std::size_t n : {std::size_t{300'000}, std::size_t{1'048'576}}) {
    SCOPED_TRACE(n);
    EXPECT_LE(costliest_intake_frame(n), one_frame * 5 / 4) << "bytes against " << one_frame;
  }
}

// Each frame takes kImportEventsPerFrame answers. A table part that grows
// (some hundred kilobytes) may land on any frame; a whole list copied may not.
void expect_no_frame_far_above_the_median(const std::vector<std::size_t>& bytes, const char* what) {
  std::vector<std::size_t> sorted = bytes;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t median = sorted[sorted.size() / 2];
  const auto costliest = std::max_element(bytes.begin(), bytes.end());
  EXPECT_LE(*costliest, 2 * median) << "bytes against a median frame's " << median << ", with "
                                    << (costliest - bytes.begin() + 1) * kImportEventsPerFrame << " " << what;
}

// A Join of a million missing files lists every failure. While the list
// passes 131,072, 262,144 and 524,288 entries, no frame allocates more than
// a frame's answers do: a list kept in one block, copied whole to one twice
// its size, took 2, 4 and 8 MiB at those points in one frame.
TEST(AppImportRoom, NoFrameOfAGrowingFailureListMovesTheWholeList) {
  constexpr std::size_t kLast = 524'288 + kImportEventsPerFrame;
  AppHarness h;
  std::vector<std::size_t> bytes;  // per frame of answers
  for (std::size_t sent = 0; sent < kLast;) {
    for (const std::size_t end = sent + kImportEventsPerFrame; sent < end; ++sent)
      h.failed(abs_path("f/" + std::to_string(sent) + ".mp4"), "Файл не похож на видео.");
    velko::test::CountAllocations count;
    h.frame();
    bytes.push_back(count.so_far().bytes);
  }
  ASSERT_EQ(h.app->import_failures.size(), kLast);
  expect_no_frame_far_above_the_median(bytes, "failures");
}

// The same for videos: while the library passes 65,536 and 131,072 videos, no
// frame allocates much more than a frame's answers do. The library, its index
// by path and the Join view's keys of every video grow with it; kept each in
// one block (or a deque's index of one block per video), each growth copied
// all of it in one frame.
TEST(AppImportRoom, NoFrameOfAGrowingLibraryMovesTheWholeLibrary) {
  constexpr std::size_t kLast = 131'072 + kImportEventsPerFrame;
  AppHarness h;
  std::vector<std::size_t> bytes;
  for (std::size_t sent = 0; sent < kLast;) {
    for (const std::size_t end = sent + kImportEventsPerFrame; sent < end; ++sent) {
      const fs::path p = abs_path("v/" + std::to_string(sent) + ".mp4");
      h.probed(p, p);
    }
    velko::test::CountAllocations count;
    h.frame();
    bytes.push_back(count.so_far().bytes);
  }
  ASSERT_EQ(h.app->library.size(), kLast);
  ASSERT_TRUE(h.app->join_view.ready());
  expect_no_frame_far_above_the_median(bytes, "videos");
}

}  // namespace
}  // namespace velko::app::test
