#include <gtest/gtest.h>

#include <new>
#include <system_error>

#include <chrono>
#include <filesystem>
#include <variant>

#include "common/text.hpp"
#include "media/tools.hpp"
#include "platform/process.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"

using namespace velko;
using media::Av1Encoder;
using media::EncoderSet;
namespace fs = std::filesystem;

namespace {

// kExeSuffix makes these names follow the platform's executable naming, so the same tests run
// everywhere.
const std::string kFfmpeg = "ffmpeg" + std::string(media::kExeSuffix);
const std::string kFfprobe = "ffprobe" + std::string(media::kExeSuffix);

// The contents are never executed here. The flags let a test leave out one tool to make a
// half-filled folder.
void make_tools(const fs::path& dir, bool ffmpeg = true, bool ffprobe = true) {
  fs::create_directories(dir);
  if (ffmpeg) test::write_file(dir / kFfmpeg, "x");
  if (ffprobe) test::write_file(dir / kFfprobe, "x");
}

}  // namespace

// Each step removes the current winner, which gives the order app/ffmpeg/bin, then app/ffmpeg,
// then the app folder, then env. With no env and no tools beside the program, nothing is found;
// with no program path, env alone is searched.
TEST(FindTools, CandidateOrder) {
  test::TempDir t;
  const fs::path app = t.path() / "app";
  const fs::path exe = app / ("velko" + std::string(media::kExeSuffix));
  const fs::path env = t.path() / "env";
  make_tools(app / "ffmpeg" / "bin");
  make_tools(app / "ffmpeg");
  make_tools(env);

  auto r = media::find_tools_in(exe, env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ffmpeg, app / "ffmpeg" / "bin" / kFfmpeg);
  EXPECT_EQ(r->ffprobe, app / "ffmpeg" / "bin" / kFfprobe);

  fs::remove_all(app / "ffmpeg" / "bin");
  EXPECT_EQ(media::find_tools_in(exe, env)->ffmpeg, app / "ffmpeg" / kFfmpeg);
  fs::remove_all(app / "ffmpeg");
  // Without the suffix the program's own folder cannot also hold a folder named ffmpeg.
  make_tools(app);
  EXPECT_EQ(media::find_tools_in(exe, env)->ffmpeg, app / kFfmpeg);
  fs::remove(app / kFfmpeg);
  // With ffmpeg gone, the app folder is incomplete, so ffprobe also comes from env even though a
  // copy remains in app.
  EXPECT_EQ(media::find_tools_in(exe, env)->ffprobe, env / kFfprobe);
  EXPECT_FALSE(media::find_tools_in(exe, std::nullopt));
  EXPECT_EQ(media::find_tools_in(std::nullopt, env)->ffmpeg, env / kFfmpeg);
}

// Each app folder holds one tool, so neither qualifies, and the pair is not assembled across them.
TEST(FindTools, HalfAFolderIsPassedOver) {
  test::TempDir t;
  make_tools(t.path() / "app" / "ffmpeg" / "bin", true, false);
  make_tools(t.path() / "app" / "ffmpeg", false, true);
  make_tools(t.path() / "env");
  auto r = media::find_tools_in(t.path() / "app" / "velko.exe", t.path() / "env");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ffmpeg, t.path() / "env" / kFfmpeg);
}

// A directory named like ffmpeg does not count, even though ffprobe is present as a file.
TEST(FindTools, ADirectoryIsNotTheProgram) {
  test::TempDir t;
  fs::create_directories(t.path() / "env" / kFfmpeg);
  test::write_file(t.path() / "env" / kFfprobe, "x");
  EXPECT_FALSE(media::find_tools_in(std::nullopt, t.path() / "env"));
}

// An empty path, unlike nullopt, searches the current folder and yields bare relative names. The
// working directory is restored before asserting, so a failure cannot leave it changed.
TEST(FindTools, EmptyVariableMeansTheCurrentFolder) {
  test::TempDir t;
  make_tools(t.path());
  auto old = fs::current_path();
  fs::current_path(t.path());
  auto r = media::find_tools_in(std::nullopt, fs::path());
  fs::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ffmpeg, fs::path(kFfmpeg));
  EXPECT_EQ(r->ffprobe, fs::path(kFfprobe));
  EXPECT_TRUE(r->ffmpeg.is_relative());
}

#ifndef _WIN32
// Links to real files are accepted. A folder link to a missing target gives no tools.
TEST(FindTools, SymbolicLinksAreFollowed) {
  test::TempDir t;
  make_tools(t.path() / "real");
  fs::create_directories(t.path() / "env");
  fs::create_symlink(t.path() / "real" / kFfmpeg, t.path() / "env" / kFfmpeg);
  fs::create_symlink(t.path() / "real" / kFfprobe, t.path() / "env" / kFfprobe);
  EXPECT_TRUE(media::find_tools_in(std::nullopt, t.path() / "env"));
  fs::create_symlink(t.path() / "missing", t.path() / "env2");
  EXPECT_FALSE(media::find_tools_in(std::nullopt, t.path() / "env2"));
}
#endif

// In EncoderSet, the first field is SVT-AV1 and the second is aom. A row counts only with a
// six-character flag block starting with V, followed by the exact lowercase name. A no-break space
// separates the fields like ordinary white space. F and S flags pass, while Q, a seventh flag,
// header rows and a missing name do not.
TEST(EncoderList, ParsesFlagBlocksAndNames) {
  struct Case {
    const char* listing;
    EncoderSet want;
  } cases[] = {
      {" V....D libsvtav1            SVT-AV1\n", {true, false}},
      {" A....D libsvtav1            x\n", {false, false}},
      {" V.....D libsvtav1           x\n", {false, false}},
      {" V....D LIBSVTAV1            x\n", {false, false}},
      {" V....D libaom-av1  x\r\n V....D libsvtav1 y\r\n", {true, true}},
      {" VFS..D libaom-av1 x\n", {false, true}},
      {" V..Q.D libaom-av1 x\n", {false, false}},
      {"Encoders:\n V..... = Video\n ------\n", {false, false}},
      {" V....D\n", {false, false}},
      {"\tV....D\u00a0libsvtav1 nbsp-separated\n", {true, false}},
      {" V....D libsvtav1x\n", {false, false}},
      {"", {false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(media::parse_encoder_list(c.listing), c.want) << c.listing;
}

TEST(EncoderList, CrLfListingParsesLikeLf) {
  const char* lf = " V....D libsvtav1 a\n V....D libaom-av1 b\n";
  const char* crlf = " V....D libsvtav1 a\r\n V....D libaom-av1 b\r\n";
  EXPECT_EQ(media::parse_encoder_list(lf), media::parse_encoder_list(crlf));
  EXPECT_EQ(media::parse_encoder_list(crlf), (EncoderSet{true, true}));
}

// probe_encoders must answer once on the oneshot and ask for exactly one repaint.
TEST(EncoderProbe, RealFfmpegListsTheEncodersWeUse) {
  VELKO_REQUIRE_FFMPEG();
  media::Tools tools{test::ffmpeg_exe(), test::ffprobe_exe()};
  auto [tx, rx] = make_oneshot<EncoderSet>();
  int repaints = 0;
  media::probe_encoders(tools, std::move(tx), Repaint([&] { ++repaints; }));
  auto got = rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(repaints, 1);
#ifndef _WIN32
  EXPECT_TRUE(got->svt_av1);
  EXPECT_TRUE(got->aom_av1);
#endif
  // The H.264 encoder of every export must be there too.
  platform::Command cmd;
  cmd.program = test::ffmpeg_exe();
  cmd.arg("-hide_banner").arg("-encoders");
  auto r = platform::run_collect(cmd, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(std::holds_alternative<platform::Output>(r));
  bool h264 = false;
  std::string listing = std::get<platform::Output>(r).out;
  // Removing CR lets LF splitting handle Windows output. On the last line, nl is npos, so substr
  // takes the rest.
  std::erase(listing, '\r');
  for (std::size_t pos = 0; pos < listing.size();) {
    std::size_t nl = listing.find('\n', pos);
    auto tokens = text::split_white_space(std::string_view(listing).substr(pos, nl - pos));
    if (tokens.size() >= 2 && tokens[0].starts_with("V") && tokens[1] == "libopenh264") h264 = true;
    pos = nl == std::string::npos ? listing.size() : nl + 1;
  }
  EXPECT_TRUE(h264) << listing;
}

#ifndef _WIN32
// A status of 1 gives an empty set even though both encoders were printed. The same script ending
// with echo exits 0 and gives the SVT-AV1 half.
TEST(EncoderProbe, ExitCodeOneGivesNoEncoders) {
  test::TempDir t;
  fs::path fake = t.path() / "ffmpeg";
  test::write_file(fake, "#!/bin/sh\necho ' V....D libsvtav1 x'\necho ' V....D libaom-av1 y'\nexit 1\n");
  fs::permissions(fake, fs::perms::owner_all);
  EXPECT_EQ(media::run_encoder_probe({fake, fake}), (EncoderSet{}));
  test::write_file(fake, "#!/bin/sh\necho ' V....D libsvtav1 x'\n");
  EXPECT_EQ(media::run_encoder_probe({fake, fake}), (EncoderSet{true, false}));
}
#endif

TEST(EncoderProbe, MissingProgramGivesNoEncoders) {
  test::TempDir t;
  EXPECT_EQ(media::run_encoder_probe({t.path() / "nope", t.path() / "nope"}), (EncoderSet{}));
}

// The thrown exception must still produce the empty set and one repaint. The zero-deadline recv
// shows that nothing else was queued.
TEST(EncoderProbe, ARunThatThrowsStillGivesTheOneAnswer) {
  // A thread that cannot be started inside the run, or memory running out.
  for (auto thrown : {0, 1}) {
    auto [tx, rx] = make_channel<EncoderSet>();
    int repaints = 0;
    media::probe_encoders_with(
        [&]() -> EncoderSet {
          if (thrown == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
          throw std::bad_alloc();
        },
        std::move(tx), Repaint([&] { ++repaints; }));
    auto answer = rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (EncoderSet{}));
    EXPECT_EQ(repaints, 1);
    EXPECT_FALSE(rx.recv_until(std::chrono::steady_clock::now())) << "exactly one answer";
  }
}

// The arguments are SVT availability, aom availability, width, height and a processor flag. These
// cases show that SVT needs both sides at least 64 and the flag true. Otherwise aom is used when
// available, with no size floor (1x1 passes), else None.
TEST(ChooseAv1, SizeFlagsAndProcessor) {
  using media::choose_av1_encoder;
  EXPECT_EQ(choose_av1_encoder(true, false, 64, 64, true), Av1Encoder::Svt);
  EXPECT_EQ(choose_av1_encoder(true, true, 63, 1080, true), Av1Encoder::Aom);
  EXPECT_EQ(choose_av1_encoder(true, false, 63, 1080, true), Av1Encoder::None);
  EXPECT_EQ(choose_av1_encoder(true, false, 1920, 63, true), Av1Encoder::None);
  EXPECT_EQ(choose_av1_encoder(true, true, 1920, 1080, false), Av1Encoder::Aom);
  EXPECT_EQ(choose_av1_encoder(false, true, 1, 1, true), Av1Encoder::Aom);
  EXPECT_EQ(choose_av1_encoder(false, false, 1920, 1080, true), Av1Encoder::None);
  // The real processor: either answer is fine, but it must be stable.
  EXPECT_EQ(media::cpu_has_avx2(), media::cpu_has_avx2());
}
