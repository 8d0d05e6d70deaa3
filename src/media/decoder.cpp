#include "media/decoder.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "platform/thread.hpp"

namespace velko::media {

platform::Command ffmpeg_input_command(const Tools& tools, const std::filesystem::path& input,
                                       std::uint64_t start_ms, std::uint32_t stream_index) {
  platform::Command cmd;
  cmd.program = tools.ffmpeg;
  cmd.arg("-hide_banner").arg("-loglevel").arg("error").arg("-nostdin");
  cmd.arg("-filter_threads").arg("1");
  cmd.arg("-protocol_whitelist").arg("file,pipe");
  cmd.arg("-ss").arg(fmt::format("{}.{:03}", start_ms / 1000, start_ms % 1000));
  cmd.arg("-i").arg_path(input);
  cmd.arg("-map").arg(fmt::format("0:{}", stream_index));
  return cmd;
}

template <class T>
Result<PipedDecoder<T>> spawn_piped_decoder(platform::Command cmd, std::size_t capacity, DecoderReader<T> reader) {
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Null;
  // Decoders are started by the UI thread, which lasts as long as the program:
  // should the program die, its decoders go with it.
  cmd.end_with_starter = true;
  auto child = platform::Child::spawn(cmd);
  if (!child) return fail(fmt::format("Не удалось запустить предпросмотр. {}", child.error()));

  DecoderProcess process(std::move(*child));
  platform::PipeReader out = std::move(process.child().out());
  auto [tx, rx] = make_channel<T>(capacity);

  // The body owns the pipe and the sending end; it is dropped unrun if the thread never starts.
  auto body = std::make_shared<std::tuple<platform::PipeReader, Sender<T>, DecoderReader<T>>>(
      std::move(out), std::move(tx), std::move(reader));
  Status started = platform::start_detached_thread("velko-decoder", [body]() mutable {
    auto& [pipe, sender, run] = *body;
    try {
      run(std::move(pipe), std::move(sender));
    } catch (...) {
      // Memory running out in the reader ends the stream like a broken pipe:
      // the channel closes and the player says the frame could not be read.
    }
    body.reset();
  });
  if (!started) {
    rx.reset();
    body.reset();
    { DecoderProcess gone = std::move(process); }
    return fail(fmt::format("Не удалось запустить чтение предпросмотра. {}", started.error()));
  }
  return PipedDecoder<T>{std::move(process), std::move(rx)};
}

template Result<PipedDecoder<PreviewFrame>> spawn_piped_decoder<PreviewFrame>(platform::Command, std::size_t,
                                                                              DecoderReader<PreviewFrame>);
template Result<PipedDecoder<SampleBlock>> spawn_piped_decoder<SampleBlock>(platform::Command, std::size_t,
                                                                            DecoderReader<SampleBlock>);

std::uint64_t frame_pts_ms(std::uint64_t start_ms, std::uint64_t index, double fps) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  double offset = std::round(static_cast<double>(index) * 1000.0 / fps);
  std::uint64_t off;
  if (!(offset > 0))  // also NaN
    off = 0;
  else if (offset >= 18446744073709551616.0)
    off = kMax;
  else
    off = static_cast<std::uint64_t>(offset);
  return off > kMax - start_ms ? kMax : start_ms + off;
}

namespace {

// Fills the buffer completely; false on end of stream or a read error first.
bool read_exact(platform::PipeReader& pipe, std::uint8_t* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    auto n = pipe.read(reinterpret_cast<char*>(buf) + got, len - got);
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

}  // namespace

void read_preview_frames(platform::PipeReader out, Sender<PreviewFrame> frames, Repaint repaint,
                         std::size_t width, std::size_t height, double fps, std::uint64_t start_ms) {
  const std::size_t frame_bytes = width * height * 4;
  for (std::uint64_t i = 0; frame_bytes > 0; ++i) {
    PreviewFrame frame;
    try {
      frame.rgba.assign(frame_bytes, 0);
    } catch (const std::exception&) {
      break;  // no memory for a frame ends the stream
    }
    if (!read_exact(out, frame.rgba.data(), frame_bytes)) break;
    frame.width = width;
    frame.height = height;
    frame.pts_ms = frame_pts_ms(start_ms, i, fps);
    if (!frames.send(std::move(frame))) break;
    repaint.request();
  }
  repaint.request();
  frames.reset();
  out.close();
}

void read_pcm_blocks(platform::PipeReader out, Sender<SampleBlock> blocks,
                     std::shared_ptr<std::atomic<bool>> primed) {
  constexpr std::size_t kBufBytes = 16384;
  std::array<char, kBufBytes> buf;
  for (;;) {
    std::size_t filled = 0;
    bool finished = false;
    // Interrupted reads are retried by the pipe; only the end or a real error stops here.
    while (filled < kBufBytes) {
      auto n = out.read(buf.data() + filled, kBufBytes - filled);
      if (!n || *n == 0) {
        finished = true;
        break;
      }
      filled += *n;
    }
    const std::size_t whole = filled - filled % 8;
    if (whole == 0) break;
    SampleBlock block(whole / 4);
    for (std::size_t k = 0; k < block.size(); ++k) {
      const auto* b = reinterpret_cast<const unsigned char*>(buf.data() + 4 * k);
      std::uint32_t bits = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                           std::uint32_t(b[3]) << 24;
      std::memcpy(&block[k], &bits, 4);
    }
    if (!blocks.send(std::move(block))) break;
    primed->store(true);
    if (finished || whole != kBufBytes) break;
  }
  blocks.reset();
  out.close();
  primed.reset();
}

}  // namespace velko::media
