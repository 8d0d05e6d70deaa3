#pragma once
// Probing a file with ffprobe into the media record the rest of the program uses.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/chunked_vector.hpp"
#include "common/result.hpp"
#include "media/join_key.hpp"
#include "media/tools.hpp"

namespace velko::media {

// One probed file. Invariants: width and height are at least 1; duration_ms,
// when present, is at least 1; frame_rate, when present, is finite and positive;
// audio_stream is present exactly when audio_codecs is not empty.
struct MediaInfo {
  std::optional<std::uint64_t> duration_ms;
  std::optional<double> frame_rate;
  std::filesystem::path path;  // canonical
  std::string file_name;
  std::string container;    // "MP4", "MKV", "WebM" ...
  std::string video_codec;  // "—" when unknown
  std::vector<std::string> audio_codecs;
  std::optional<JoinKey> join_key;
  std::optional<std::uint32_t> audio_stream;
  std::uint64_t size_bytes = 0;
  std::uint32_t width = 0;   // display size, the rotation applied
  std::uint32_t height = 0;
  std::uint32_t video_stream = 0;
  // The shape of one pixel on screen, as width over height in lowest terms: the
  // stream's sample aspect ratio, turned with the picture. 1:1 when the file
  // gives none. A 720 × 480 video with 8:9 pixels is 640 × 480 on screen.
  std::uint32_t pixel_aspect_num = 1;
  std::uint32_t pixel_aspect_den = 1;
};

// The library's videos in order, in blocks, so that adding one never moves the
// others: growing past a hundred thousand would otherwise move them all in one
// frame. (A deque of records this large keeps a pointer per record and copies
// that index whole as it grows.)
using MediaList = ChunkedVector<MediaInfo>;

// The picture's shape on screen: the display size with the width stretched by
// the pixel shape.
struct DisplayShape {
  double width = 0;
  double height = 0;
};
DisplayShape display_shape(const MediaInfo& media);
// The display shape in square pixels: the height kept, the width stretched and
// rounded to a whole pixel, at least 1. Square-pixel video keeps its size.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};
PixelSize square_pixel_size(const MediaInfo& media);

// The records of ffprobe's JSON report, as far as they are read.
struct Container {
  std::optional<std::string> format_name;
  std::optional<std::string> duration;
};

struct Disposition {
  std::uint8_t attached_pic = 0;
};

struct Rotation {
  std::optional<double> rotation;
};

struct Stream {
  std::uint32_t index = 0;
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::string> profile;
  std::optional<std::int64_t> level;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> pix_fmt;
  std::optional<std::string> sample_aspect_ratio;
  std::optional<std::string> color_range;
  std::optional<std::string> color_space;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> time_base;
  std::optional<std::string> duration;
  std::optional<std::string> extradata_hash;
  std::optional<std::string> sample_rate;
  std::optional<std::string> sample_fmt;
  std::optional<std::string> channel_layout;
  std::optional<std::uint32_t> channels;
  Disposition disposition;
  std::vector<Rotation> side_data_list;
};

struct Report {
  std::optional<Container> format;
  std::vector<Stream> streams;
};

// The unknown-value mark shown in place of a missing text.
inline constexpr std::string_view kDash = "\xE2\x80\x94";

// Runs ffprobe on the file (30 s at most) and builds its record, or returns the
// sentence for the user. Setting stop kills a running ffprobe at once.
Result<MediaInfo> probe_media(const Tools& tools, const std::filesystem::path& canonical, std::uint64_t size_bytes,
                              const std::atomic<bool>* stop = nullptr);

// The outcome of one ffprobe run.
struct FfprobeRun {
  enum class Kind { NotStarted, TimedOut, Failed, Succeeded, Stopped };
  Kind kind = Kind::NotStarted;
  std::string text;  // OS error text, standard error or standard output by kind
};
FfprobeRun run_ffprobe(const std::filesystem::path& ffprobe, const std::filesystem::path& canonical,
                       const std::atomic<bool>* stop = nullptr);
// The message or record for one run's outcome.
Result<MediaInfo> media_info_from_run(const FfprobeRun& run, const std::filesystem::path& canonical,
                                      std::uint64_t size_bytes);

// The strict reader: empty when the document breaks any rule of the report.
std::optional<Report> parse_report(std::string_view json);
Result<MediaInfo> build_media_info(const Report& report, const std::filesystem::path& canonical,
                                   std::uint64_t size_bytes);

std::string container_label(const std::optional<std::string>& format_name, const std::filesystem::path& path);
std::optional<std::uint64_t> container_duration_ms(const std::optional<Container>& container);
std::optional<std::uint64_t> parse_seconds_ms(const std::optional<std::string>& seconds);
std::optional<double> parse_frame_rate(const std::optional<std::string>& rate);
std::string text_or_dash(const std::optional<std::string>& text);
std::vector<const Stream*> audio_streams(const Report& report);
std::vector<std::string> audio_codec_labels(const std::vector<const Stream*>& streams);

}  // namespace velko::media
