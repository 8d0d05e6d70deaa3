// Anamorphic sources (pixels that are not square) through every re-encoding
// export: each result, probed, has the source's shape on screen, and a join
// fits each source into its frame by that shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "export/job.hpp"
#include "export/requests.hpp"
#include "jobs_support.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using test::done_path;
using test::TempDir;

struct Source {
  const char* name;
  const char* filter;  // white picture: the padding of a join shows as black beside it
  double aspect;       // width over height on screen
};
// A DVD-style 4:3 picture and an HDV-style 16:9 one.
const Source kDvd{"dvd.mp4", "color=c=white:s=720x480:r=30000/1001:d=1,setsar=8/9", 4.0 / 3.0};
const Source kHdv{"hdv.mp4", "color=c=white:s=1440x1080:r=25:d=0.6,setsar=4/3", 16.0 / 9.0};
const Source kWide{"wide.mp4", "color=c=white:s=320x180:r=25:d=0.6", 16.0 / 9.0};

media::MediaInfo make(const fs::path& dir, const Source& s) {
  const fs::path out = dir / s.name;
  std::string err;
  EXPECT_TRUE(test::run_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", s.filter,
                                "-c:v", "libopenh264", "-b:v", "2M", "-g", "10", platform::path_to_utf8(out)},
                               &err))
      << err;
  return test::probe(out);
}

double aspect(const media::MediaInfo& m) {
  const media::DisplayShape shape = media::display_shape(m);
  return shape.width / shape.height;
}

JobOutcome run(const ExportRequest& r) {
  auto [tx, rx] = make_watch(CancelState::Active);
  auto rec = test::recording_sink();
  std::optional<JobOutcome> outcome;
  std::mutex m;
  std::condition_variable cv;
  std::thread t([&, tx = tx, rx = std::move(rx)] {
    auto o = run_export_job(r, test::test_tools(), tx, rx, rec.sink);
    std::lock_guard lk(m);
    outcome = std::move(o);
    cv.notify_all();
  });
  {
    // Only a hung ffmpeg reaches this limit; the job is then cancelled.
    std::unique_lock lk(m);
    if (!cv.wait_for(lk, std::chrono::minutes(3), [&] { return outcome.has_value(); }))
      request_cancel(tx, CancelState::CancelRequested);
  }
  t.join();
  return *outcome;
}

// The width over height of the white picture in the frame at the time, as
// drawn in square pixels of the result's shape on screen.
double picture_aspect(const fs::path& video, const media::MediaInfo& m, const char* at) {
  const media::PixelSize size = media::square_pixel_size(m);
  platform::Command c;
  c.program = test::ffmpeg_exe();
  c.arg("-hide_banner").arg("-loglevel").arg("error").arg("-nostdin").arg("-ss").arg(at).arg("-i").arg_path(video);
  c.arg("-vf").arg("scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) + ",format=gray");
  c.arg("-frames:v").arg("1").arg("-f").arg("rawvideo").arg("pipe:1");
  auto r = platform::run_collect(c, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  auto* out = std::get_if<platform::Output>(&r);
  if (!out || out->out.size() != std::size_t{size.width} * size.height) {
    ADD_FAILURE() << "no frame at " << at;
    return 0;
  }
  std::uint32_t left = size.width, right = 0, top = size.height, bottom = 0;
  for (std::uint32_t y = 0; y < size.height; ++y)
    for (std::uint32_t x = 0; x < size.width; ++x)
      if (static_cast<unsigned char>(out->out[std::size_t{y} * size.width + x]) > 128) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
  if (right <= left || bottom <= top) return 0;
  return static_cast<double>(right - left) / (bottom - top);
}

class AnamorphicExport : public ::testing::Test {
 protected:
  void SetUp() override { VELKO_REQUIRE_FFMPEG(); }
  TempDir dir;
};

TEST_F(AnamorphicExport, EveryReencodedResultKeepsTheSourcesShapeOnScreen) {
  ExportSettings h264;
  h264.codec = CodecChoice::H264;
  for (const Source* s : {&kDvd, &kHdv}) {
    SCOPED_TRACE(s->name);
    const media::MediaInfo src = make(dir.path(), *s);
    ASSERT_NEAR(aspect(src), s->aspect, s->aspect * 0.01) << "the source is read with its pixel shape";
    const std::uint64_t d = *src.duration_ms;
    auto item = [&](std::uint64_t a, std::uint64_t b) {
      auto it = build_export_item(src, a, b, h264, false, false);
      EXPECT_TRUE(it) << it.error();
      return *it;
    };
    auto check = [&](const fs::path& out, const char* what) {
      ASSERT_FALSE(out.empty()) << what;
      const media::MediaInfo m = test::probe(out);
      EXPECT_NEAR(aspect(m), s->aspect, s->aspect * 0.01) << what << ": " << m.width << "x" << m.height << " "
                                                          << m.pixel_aspect_num << ":" << m.pixel_aspect_den;
      EXPECT_NEAR(picture_aspect(out, m, "0.1"), s->aspect, s->aspect * 0.01) << what;
      fs::remove(out);
    };

    check(done_path(run(ExportRequest{item(100, d - 100), {}, {}, {}, NameSpec::cut()})), "trim");

    ExportRequest split{item(0, d), {}, {}, SplitSpec{"", d * 2 / 3}, NameSpec::cut_numbered(1)};
    check(done_path(run(split)), "split");

    // Several segments of one video in one file, as the Auto scenario exports them.
    ExportRequest segments{item(0, d / 3), {item(d / 2, d)}, {}, {}, NameSpec::joined()};
    check(done_path(run(segments)), "segment join");
  }
}

TEST_F(AnamorphicExport, AnExactJoinFitsEachSourceIntoItsFrameByItsShape) {
  const media::MediaInfo dvd = make(dir.path(), kDvd);
  const media::MediaInfo hdv = make(dir.path(), kHdv);
  const media::MediaInfo wide = make(dir.path(), kWide);
  struct Case {
    std::vector<const media::MediaInfo*> videos;
    std::vector<double> shapes;  // of each source, in join order
  };
  for (const auto& c : std::vector<Case>{{{&dvd, &wide}, {kDvd.aspect, kWide.aspect}},
                                         {{&wide, &dvd}, {kWide.aspect, kDvd.aspect}},
                                         {{&hdv, &dvd}, {kHdv.aspect, kDvd.aspect}}}) {
    SCOPED_TRACE(c.videos[0]->file_name + " + " + c.videos[1]->file_name);
    ExportSettings settings;
    settings.codec = CodecChoice::H264;
    auto plan = check_join_sources(c.videos, settings, false, false);
    ASSERT_TRUE(plan) << plan.error();
    ExportRequest r;
    r.item = test::item_for(*c.videos[0], 0, *c.videos[0]->duration_ms, dir.path(), plan->codec);
    r.join = *plan;
    r.name = NameSpec::merged();
    const fs::path out = done_path(run(r));
    ASSERT_FALSE(out.empty());
    const media::MediaInfo m = test::probe(out);
    // The joined frame has the first source's shape, in square pixels.
    EXPECT_NEAR(aspect(m), c.shapes[0], c.shapes[0] * 0.01) << m.width << "x" << m.height;
    EXPECT_EQ(m.pixel_aspect_num, m.pixel_aspect_den);
    // Each source's picture keeps its own shape inside it.
    const std::string second = std::to_string(*c.videos[0]->duration_ms / 1000.0 + 0.2);
    EXPECT_NEAR(picture_aspect(out, m, "0.1"), c.shapes[0], c.shapes[0] * 0.01);
    EXPECT_NEAR(picture_aspect(out, m, second.c_str()), c.shapes[1], c.shapes[1] * 0.01);
    fs::remove(out);
  }
}

}  // namespace
}  // namespace velko::exporting
