#pragma once
// ffmpeg decoders that write raw pictures or samples into a pipe, read on a
// thread of their own and handed over through a bounded channel.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/channel.hpp"
#include "common/repaint.hpp"
#include "common/result.hpp"
#include "media/tools.hpp"
#include "platform/process.hpp"

namespace velko::media {

// One decoded picture: width × height × 4 bytes of straight RGBA, rows top to bottom.
struct PreviewFrame {
  std::vector<std::uint8_t> rgba;
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint64_t pts_ms = 0;
};

// Interleaved stereo 32-bit float samples, whole frames, at most 4096 samples.
using SampleBlock = std::vector<float>;

inline constexpr std::size_t kFrameChannelCapacity = 3;
inline constexpr std::size_t kSampleChannelCapacity = 5;

// Owns one running decoder child; letting go of it terminates and reaps the child.
class DecoderProcess {
 public:
  DecoderProcess() = default;
  explicit DecoderProcess(platform::Child child) : child_(std::move(child)) {}
  DecoderProcess(DecoderProcess&&) noexcept = default;
  DecoderProcess& operator=(DecoderProcess&& o) noexcept {
    if (this != &o) {
      stop();
      child_ = std::move(o.child_);
    }
    return *this;
  }
  ~DecoderProcess() { stop(); }

  platform::Child& child() { return child_; }
  std::uint64_t id() const { return child_.id(); }

 private:
  void stop() {
    if (child_.valid()) {
      child_.kill();
      child_.wait();
    }
  }
  platform::Child child_;
};

template <class T>
struct PipedDecoder {
  DecoderProcess process;
  Receiver<T> receiver;
};

// The reader body of a decoder thread: the child's standard output and the sending end.
template <class T>
using DecoderReader = std::function<void(platform::PipeReader, Sender<T>)>;

// The common decode arguments up to the stream map; the caller appends the output.
platform::Command ffmpeg_input_command(const Tools& tools, const std::filesystem::path& input,
                                       std::uint64_t start_ms, std::uint32_t stream_index);

// Starts the child with its standard output piped and standard error discarded,
// and a "velko-decoder" thread that runs the reader.
template <class T>
Result<PipedDecoder<T>> spawn_piped_decoder(platform::Command cmd, std::size_t capacity, DecoderReader<T> reader);

extern template Result<PipedDecoder<PreviewFrame>> spawn_piped_decoder<PreviewFrame>(
    platform::Command, std::size_t, DecoderReader<PreviewFrame>);
extern template Result<PipedDecoder<SampleBlock>> spawn_piped_decoder<SampleBlock>(
    platform::Command, std::size_t, DecoderReader<SampleBlock>);

// Thread body: raw RGBA frames of width × height, stamped from the start position at fps.
void read_preview_frames(platform::PipeReader out, Sender<PreviewFrame> frames, Repaint repaint,
                         std::size_t width, std::size_t height, double fps, std::uint64_t start_ms);

// Thread body: little-endian f32 stereo samples in blocks of up to 4096; sets
// primed after every block delivered.
void read_pcm_blocks(platform::PipeReader out, Sender<SampleBlock> blocks,
                     std::shared_ptr<std::atomic<bool>> primed);

// The time of frame i: start + round(i × 1000 / fps), saturating.
std::uint64_t frame_pts_ms(std::uint64_t start_ms, std::uint64_t index, double fps);

}  // namespace velko::media
