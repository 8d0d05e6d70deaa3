#pragma once
// ffmpeg command lines for trims, splits and remuxes, and the pieces the join
// commands share with them. Builders only assemble: they start nothing and
// touch no file. Every argument is one element; nothing is quoted.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/records.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace velko::exporting {

// The twelve arguments every export command starts with.
void push_common_head(platform::Command& cmd);

// Milliseconds as ffmpeg's seconds: "83.456", "0.005", "3600.000".
std::string seconds_text(std::uint64_t ms);

// The H.264 video bitrate in kbit/s, between 256 and 40000.
std::uint64_t h264_bitrate_kbps(double frame_rate, std::uint32_t width, std::uint32_t height, Quality quality);

// AV1 encoder threads: half the logical processors, 1 to 8 (1 when unknown, 0).
unsigned av1_thread_count(unsigned logical_processors);

// The AV1 encoder arguments; any codec but Av1Svt takes libaom-av1.
void push_av1_args(platform::Command& cmd, VideoCodec codec, Quality quality,
                   unsigned logical_processors = platform::logical_processors());

// The tail of every re-encoding trim, split and segment part: even size,
// 4:2:0, passthrough timing, and PCM audio for parts or AAC for results.
void push_encode_tail_args(platform::Command& cmd, std::uint32_t width, std::uint32_t height, bool intermediate);

// One segment into one file; `intermediate` for a part a segment join concatenates.
platform::Command build_trim_args(const std::filesystem::path& ffmpeg, const ExportItem& item,
                                  const std::filesystem::path& output, bool intermediate,
                                  unsigned logical_processors = platform::logical_processors());

// The whole source cut into part-000001.<ext>, ... by the segment muxer,
// written into `working_dir` (the command's working folder).
platform::Command build_split_args(const std::filesystem::path& ffmpeg, const ExportItem& item, std::uint64_t part_ms,
                                   const std::filesystem::path& working_dir,
                                   unsigned logical_processors = platform::logical_processors());

// One whole source copied into a Matroska part of a stream-copy join.
platform::Command build_remux_args(const std::filesystem::path& ffmpeg, const JoinInput& input,
                                   const std::filesystem::path& output);

// The same command with every input decoded on one thread ("-threads" "1"
// before each "-i"): the form a run that stood still is tried again in.
platform::Command with_single_threaded_decoding(platform::Command cmd);

// The arguments as UTF-8 text, for logs and comparisons.
std::vector<std::string> args_utf8(const platform::Command& cmd);

}  // namespace velko::exporting
