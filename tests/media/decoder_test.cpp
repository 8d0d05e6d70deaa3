#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "media/decoder.hpp"
#include "platform/thread.hpp"
#include "support/support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <cerrno>
#endif

using namespace velko;
using namespace std::chrono_literals;

namespace {

using test::child_command;

std::vector<std::string> args_of(const platform::Command& c) {
  std::vector<std::string> out;
  for (const auto& a : c.args) out.push_back(platform::from_os(a));
  return out;
}

// Waits for every block until the channel closes.
std::vector<media::SampleBlock> drain(Receiver<media::SampleBlock>& rx) {
  std::vector<media::SampleBlock> out;
  while (auto b = rx.recv_until(std::chrono::steady_clock::now() + 60s)) out.push_back(std::move(*b));
  return out;
}


}  // namespace

TEST(FfmpegInputCommand, BuildsTheDecodeArgumentsWithTheSeekBeforeTheInput) {
  media::Tools tools{"/opt/ff/ffmpeg", "/opt/ff/ffprobe"};
  auto cmd = media::ffmpeg_input_command(tools, platform::path_from_utf8("/видео/a b.mp4"), 83045, 2);
  EXPECT_EQ(cmd.program, tools.ffmpeg);
  std::vector<std::string> want = {"-hide_banner", "-loglevel", "error", "-nostdin", "-filter_threads", "1",
                                   "-protocol_whitelist", "file,pipe", "-ss", "83.045", "-i", "/видео/a b.mp4",
                                   "-map", "0:2"};
  EXPECT_EQ(args_of(cmd), want);
}

TEST(FfmpegInputCommand, FormatsTheStartAsSecondsWithThreeDecimals) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  for (auto c : {Case{0, "0.000"}, Case{500, "0.500"}, Case{83045, "83.045"}, Case{3723004, "3723.004"},
                 Case{1000, "1.000"}, Case{std::numeric_limits<std::uint64_t>::max(), "18446744073709551.615"}}) {
    auto a = args_of(media::ffmpeg_input_command({}, "x", c.ms, 0));
    EXPECT_EQ(a.at(9), c.text) << c.ms;
  }
}

TEST(FramePts, StampsFramesFromTheStartAtTheRate) {
  EXPECT_EQ(media::frame_pts_ms(1000, 0, 30), 1000u);
  EXPECT_EQ(media::frame_pts_ms(1000, 1, 30), 1033u);
  EXPECT_EQ(media::frame_pts_ms(1000, 2, 30), 1067u);
  EXPECT_EQ(media::frame_pts_ms(1000, 3, 30), 1100u);
  // Halves go away from zero: 1000 / 16 = 62.5.
  EXPECT_EQ(media::frame_pts_ms(0, 1, 16), 63u);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(media::frame_pts_ms(kMax - 10, 1, 1), kMax);
  EXPECT_EQ(media::frame_pts_ms(0, kMax, 0.001), kMax);
}

TEST(ThreadNames, ADetachedThreadCarriesItsName) {
  struct Reply {
    std::string name;
#ifdef _WIN32
    HANDLE self = nullptr;  // to wait for the thread's real end
#endif
  };
  auto [tx, rx] = make_oneshot<Reply>();
  ASSERT_TRUE(platform::start_detached_thread("velko-decoder", [tx = std::move(tx)]() mutable {
    Reply r{platform::current_thread_name()};
#ifdef _WIN32
    r.self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
#endif
    tx.send(std::move(r));
  }));
  auto reply = rx.recv_until(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->name, "velko-decoder");
#ifdef _WIN32
  // Under Wine a process that exits while one of its threads is still ending
  // can be killed instead of ending cleanly, so the test outlives the thread.
  ASSERT_NE(reply->self, nullptr);
  EXPECT_EQ(WaitForSingleObject(reply->self, 60'000), WAIT_OBJECT_0);
  CloseHandle(reply->self);
#endif
}

TEST(PcmReader, CutsTheStreamIntoWholeStereoBlocks) {
  struct Case {
    int bytes;
    int chunk;
    std::vector<std::size_t> sizes;
  };
  for (const auto& c : {Case{16387, 1000, {4096}}, Case{20000, 777, {4096, 904}}, Case{5, 5, {}},
                        Case{0, 1, {}}, Case{16384, 16384, {4096}}, Case{16384 * 2 + 8, 3000, {4096, 4096, 2}}}) {
    SCOPED_TRACE(c.bytes);
    auto primed = std::make_shared<std::atomic<bool>>(false);
    auto dec = media::spawn_piped_decoder<media::SampleBlock>(
        child_command({"pcm", std::to_string(c.bytes), std::to_string(c.chunk)}), media::kSampleChannelCapacity,
        [primed](platform::PipeReader out, Sender<media::SampleBlock> tx) {
          media::read_pcm_blocks(std::move(out), std::move(tx), primed);
        });
    ASSERT_TRUE(dec) << dec.error();
    auto first = dec->receiver.recv_until(std::chrono::steady_clock::now() + 20s);
    std::vector<media::SampleBlock> blocks;
    if (first) {
      // The flag follows the delivery of the first block.
      // The wall-clock limit only catches a hang.
      for (auto give_up = std::chrono::steady_clock::now() + 60s;
           !primed->load() && std::chrono::steady_clock::now() < give_up;)
        std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(primed->load());
      blocks.push_back(std::move(*first));
    }
    for (auto& b : drain(dec->receiver)) blocks.push_back(std::move(b));
    std::vector<std::size_t> sizes;
    float expect = 0;
    for (const auto& b : blocks) {
      sizes.push_back(b.size());
      for (float f : b) ASSERT_EQ(f, expect++);
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(primed->load(), !c.sizes.empty());
  }
}

#ifndef _WIN32
namespace {
void on_signal(int) {}
}  // namespace

// A signal that interrupts a read must not end the sound early.
TEST(PcmReader, SignalsDuringReadsDoNotEndTheStream) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: reads fail with EINTR
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  auto primed = std::make_shared<std::atomic<bool>>(false);
  auto dec = media::spawn_piped_decoder<media::SampleBlock>(
      child_command({"pcm", "40000", "64"}), media::kSampleChannelCapacity,
      [primed](platform::PipeReader out, Sender<media::SampleBlock> tx) {
        media::read_pcm_blocks(std::move(out), std::move(tx), primed);
      });
  ASSERT_TRUE(dec) << dec.error();
  // Only the reader thread may take the signal.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  std::atomic<bool> stop{false};
  std::thread pelter([&] {
    while (!stop) {
      ::kill(getpid(), SIGUSR1);
      std::this_thread::sleep_for(50us);
    }
  });
  std::size_t samples = 0;
  for (auto& b : drain(dec->receiver)) samples += b.size();
  stop = true;
  pelter.join();
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(samples, 10000u);
}
#endif

TEST(FrameReader, YieldsOnlyWholeFramesStampedAtTheRate) {
  // Shared with the reader, which asks for its last repaint after closing the channel.
  auto repaints = std::make_shared<std::atomic<int>>(0);
  Repaint repaint([repaints] { ++*repaints; });
  // 2 × 2 RGBA frames are 16 bytes: 53 bytes hold three and a part.
  auto dec = media::spawn_piped_decoder<media::PreviewFrame>(
      child_command({"pcm", "53", "7"}), media::kFrameChannelCapacity,
      [repaint](platform::PipeReader out, Sender<media::PreviewFrame> tx) {
        media::read_preview_frames(std::move(out), std::move(tx), repaint, 2, 2, 30.0, 1000);
      });
  ASSERT_TRUE(dec) << dec.error();
  std::vector<media::PreviewFrame> frames;
  while (auto f = dec->receiver.recv_until(std::chrono::steady_clock::now() + 20s)) frames.push_back(std::move(*f));
  ASSERT_EQ(frames.size(), 3u);
  std::vector<std::uint64_t> pts;
  for (const auto& f : frames) {
    pts.push_back(f.pts_ms);
    EXPECT_EQ(f.width, 2u);
    EXPECT_EQ(f.height, 2u);
    EXPECT_EQ(f.rgba.size(), 16u);
  }
  EXPECT_EQ(pts, (std::vector<std::uint64_t>{1000, 1033, 1067}));
  // The third frame's bytes are the floats 8 to 11 as the child wrote them.
  float f8;
  std::memcpy(&f8, frames[2].rgba.data(), 4);
  EXPECT_EQ(f8, 8.0f);
  // One repaint per frame and one at the end.
  for (auto give_up = std::chrono::steady_clock::now() + 60s; *repaints < 4 && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(repaints->load(), 4);
}

TEST(FrameReader, AFrameTooLargeForMemoryEndsTheStreamQuietly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the program on an impossible allocation by design";
#endif
  auto repaints = std::make_shared<std::atomic<int>>(0);
  Repaint repaint([repaints] { ++*repaints; });
  // 2^20 × 2^20 RGBA is 4 TiB: the buffer cannot be had, and the thread must not end the program.
  auto dec = media::spawn_piped_decoder<media::PreviewFrame>(
      child_command({"pcm", "53", "7"}), media::kFrameChannelCapacity,
      [repaint](platform::PipeReader out, Sender<media::PreviewFrame> tx) {
        media::read_preview_frames(std::move(out), std::move(tx), repaint, std::size_t{1} << 20,
                                   std::size_t{1} << 20, 30.0, 0);
      });
  ASSERT_TRUE(dec) << dec.error();
  media::PreviewFrame f;
  // Under Wine on a loaded machine the failed allocation alone may take a
  // minute or more: the test waits for the close itself, not for a time.
  auto got = dec->receiver.recv();
  EXPECT_FALSE(got) << "no frame, and the channel closed";
  EXPECT_EQ(dec->receiver.try_recv(f), TryRecv::Closed);
  for (auto give_up = std::chrono::steady_clock::now() + 5min; *repaints < 1 && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(repaints->load(), 1);
}

TEST(PipedDecoder, DroppingARunningDecoderEndsAndReapsItsChild) {
  auto reader_done = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t pid = 0;
  {
    auto dec = media::spawn_piped_decoder<media::SampleBlock>(
        child_command({"pcm-then-sleep", "16384", "30000"}), media::kSampleChannelCapacity,
        [reader_done](platform::PipeReader out, Sender<media::SampleBlock> tx) {
          media::read_pcm_blocks(std::move(out), std::move(tx), std::make_shared<std::atomic<bool>>(false));
          *reader_done = true;
        });
    ASSERT_TRUE(dec) << dec.error();
    pid = dec->process.id();
    // A first block proves the child is up: Wine keeps the pipe of a child killed
    // while still starting open.
    ASSERT_TRUE(dec->receiver.recv_until(std::chrono::steady_clock::now() + 30s));
    EXPECT_FALSE(test::process_gone(pid));
    auto t0 = std::chrono::steady_clock::now();
    { auto gone = std::move(*dec); }
    // The child would sleep 30 s; the drop must not wait for that.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  }
  EXPECT_TRUE(test::process_gone(pid));
  for (auto give_up = std::chrono::steady_clock::now() + 60s; !*reader_done && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*reader_done);
}

TEST(PipedDecoder, AMissingProgramGivesTheStartMessage) {
  test::TempDir dir;
  platform::Command cmd;
  cmd.program = dir / "no-such-ffmpeg";
  bool ran = false;
  auto dec = media::spawn_piped_decoder<media::PreviewFrame>(
      cmd, 3, [&ran](platform::PipeReader, Sender<media::PreviewFrame>) { ran = true; });
  ASSERT_FALSE(dec);
  const std::string prefix = "Не удалось запустить предпросмотр. ";
  EXPECT_EQ(dec.error().substr(0, prefix.size()), prefix);
  EXPECT_GT(dec.error().size(), prefix.size());
  EXPECT_FALSE(ran);
}
