#pragma once
// The records that describe an export: the user's options and what one job does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/names.hpp"

namespace velko::exporting {

// The user's choice of encoder.
enum class CodecChoice : std::uint8_t { Copy = 0, H264 = 1, Av1 = 2 };

// The encoder of one item.
enum class VideoCodec : std::uint8_t { Av1Svt = 0, Av1Aom = 1, Copy = 2, H264 = 3 };

enum class Quality : std::uint8_t { Compact = 0, Balanced = 1, High = 2 };

// "Копировать", "H.264", "AV1".
std::string_view codec_choice_label(CodecChoice c);
// "Компактно", "Баланс", "Высокое".
std::string_view quality_label(Quality q);
// The ffmpeg encoder name; empty for Copy.
std::string_view video_codec_encoder(VideoCodec c);

struct OutputLocation {
  enum class Kind : std::uint8_t { NextToVideo, VelkoFolder, Custom };
  Kind kind = Kind::NextToVideo;
  std::filesystem::path custom;  // Custom only

  static OutputLocation next_to_video() { return {}; }
  static OutputLocation velko_folder() { return {Kind::VelkoFolder, {}}; }
  static OutputLocation custom_folder(std::filesystem::path p) { return {Kind::Custom, std::move(p)}; }
  bool operator==(const OutputLocation&) const = default;
};

struct ExportSettings {
  std::string name_template;  // empty: default naming
  OutputLocation output;
  bool one_file = false;
  CodecChoice codec = CodecChoice::Copy;
  Quality quality = Quality::Balanced;
  bool operator==(const ExportSettings&) const = default;
};

// One unit of ffmpeg work on one source.
struct ExportItem {
  std::optional<double> frame_rate;  // the builders use 30 when absent
  std::filesystem::path source;
  std::filesystem::path output_dir;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;  // greater than start_ms
  std::uint32_t video_stream = 0;
  std::uint32_t width = 0;  // display size
  std::uint32_t height = 0;
  bool matroska = false;
  Quality quality = Quality::Balanced;
  VideoCodec codec = VideoCodec::Copy;
  bool operator==(const ExportItem&) const = default;
};

// One source of a join of whole videos.
struct JoinInput {
  std::filesystem::path path;
  std::uint64_t duration_ms = 0;
  std::uint32_t video_stream = 0;
  bool has_audio = false;
  bool operator==(const JoinInput&) const = default;
};

struct JoinPlan {
  std::vector<JoinInput> inputs;
  std::uint64_t total_ms = 0;
  double frame_rate = 30.0;
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  bool any_audio = false;
  bool matroska = false;
  VideoCodec codec = VideoCodec::Copy;  // Copy: fast join by stream copy; else exact join
  bool operator==(const JoinPlan&) const = default;
};

// The plan's frame size from the first video's display size: at least 2, then
// even. Odd values go up by one, except the largest u32, which goes down, so
// that the size never wraps to 0.
std::uint32_t join_plan_dimension(std::uint32_t display);
// The plan's frame rate: the first video's when known, finite and positive, else 30.
double join_plan_frame_rate(std::optional<double> first_video_rate);

struct SplitSpec {
  std::string name_template;
  std::uint64_t part_ms = 0;  // greater than 0
  bool operator==(const SplitSpec&) const = default;
};

struct ExportRequest {
  ExportItem item;
  std::vector<ExportItem> items;  // further segments of a segment join
  std::optional<JoinPlan> join;
  std::optional<SplitSpec> split;
  NameSpec name;
  bool operator==(const ExportRequest&) const = default;
};

// What a request does, read from its fields; a request stores no kind of its own.
enum class RequestKind : std::uint8_t { Split, JoinVideos, JoinSegments, Trim };
RequestKind request_kind(const ExportRequest& r);

}  // namespace velko::exporting
