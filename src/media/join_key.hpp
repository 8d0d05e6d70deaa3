#pragma once
// The normalised stream parameters that must match for a stream-copy join.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::media {

struct Stream;
struct MediaInfo;

struct VideoKey {
  std::string codec_name;
  std::string profile;
  std::string extradata_hash;
  std::string pix_fmt;
  std::string sample_aspect_ratio;
  std::string frame_rate;
  std::string time_base;
  std::optional<std::string> color_range;
  std::optional<std::string> color_space;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  std::int64_t level = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t quarter_turns = 0;
  bool operator==(const VideoKey&) const = default;
};

struct AudioKey {
  std::string codec_name;
  std::string profile;
  std::string extradata_hash;
  std::string sample_fmt;
  std::string channel_layout;
  std::string time_base;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  bool operator==(const AudioKey&) const = default;
};

struct JoinKey {
  std::string format_name;
  VideoKey video;
  std::vector<AudioKey> audio;
  bool operator==(const JoinKey&) const = default;
};

// Absent when any required parameter is missing or unusable. The width and
// height are the display size; the rotation is in degrees.
std::optional<JoinKey> build_join_key(std::string_view format_name, const Stream& video, std::uint32_t width,
                                      std::uint32_t height, double rotation,
                                      const std::vector<const Stream*>& audio_streams);

// True when every record has the first one's container label and join key;
// false for an empty list or when the first record has no key.
bool same_stream_format(const std::vector<const MediaInfo*>& infos);

// Normalisers, each absent where the value is unusable.
std::optional<std::string> known_text(const std::optional<std::string>& field);
std::optional<std::string> optional_text(const std::optional<std::string>& field);
std::optional<std::string> extradata_hash_text(const std::optional<std::string>& field);
// "n/d" in lowest terms from "n<sep>d"; absent when either side is 0 or not a number.
std::optional<std::string> parse_ratio_text(const std::optional<std::string>& field, char separator);
std::optional<std::string> frame_rate_text(const std::optional<std::string>& avg_frame_rate,
                                           const std::optional<std::string>& r_frame_rate);
// 0 to 3, absent unless within 0.9 degrees of a multiple of 90.
std::optional<std::uint8_t> quarter_turns(double rotation);
std::optional<AudioKey> audio_key(const Stream& stream);

}  // namespace velko::media
