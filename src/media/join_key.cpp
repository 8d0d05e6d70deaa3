/*
 * Builds the join key for a probed file by normalising each stream parameter from the probe, and
 * gives no key as soon as any required one is missing or unusable. The trimming, case folding and
 * ratio reduction make equal values written in different forms compare equal. build_join_key fills
 * the video part and then one AudioKey per audio stream through audio_key. same_stream_format then
 * compares the finished keys and container labels across records.
 */
#include "media/join_key.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>

#include "common/text.hpp"
#include "media/probe.hpp"

namespace velko::media {

namespace {

// An optional "+", then decimal digits only, within the range of T.
template <class T>
std::optional<T> parse_plain_unsigned(std::string_view s) {
  // An empty input, or a lone "+", is absent.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // This check keeps v × 10 + d within max. For uint32, v = 429496729 allows d up to 5
    // (4294967295) but rejects d = 6.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return static_cast<T>(v);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Surrounding spaces are trimmed, and "none" or "unknown" in any letter case counts as no value.
std::optional<std::string> known_text(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  const std::string_view t = text::trim(*field);
  if (t.empty() || text::ascii_iequals(t, "none") || text::ascii_iequals(t, "unknown")) return std::nullopt;
  return std::string(t);
}

// Unlike known_text, "none" and "unknown" are kept here; only a blank value becomes absent.
std::optional<std::string> optional_text(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  const std::string_view t = text::trim(*field);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only hex digits may follow the optional prefix, and they are lower-cased, so "name:AB12" and
// "ab12" both give "ab12".
std::optional<std::string> extradata_hash_text(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  std::string_view t = text::trim(*field);
  // "-show_data_hash" writes the digest's name and a colon before the digits.
  if (const auto colon = t.find(':'); colon != std::string_view::npos) t = text::trim(t.substr(colon + 1));
  if (t.empty()) return std::nullopt;
  std::string out;
  for (char c : t) {
    if (!is_hex(c)) return std::nullopt;
    // Adding 32 turns an ASCII capital A to F into its lowercase letter.
    out.push_back((c >= 'A' && c <= 'F') ? static_cast<char>(c + 32) : c);
  }
  return out;
}

// The separator is the first occurrence in the text. With ':', "16:12" reduces by gcd 4 to "4/3",
// while "0:1" or "16:" is absent.
std::optional<std::string> parse_ratio_text(const std::optional<std::string>& field, char separator) {
  if (!field) return std::nullopt;
  const std::string_view t = text::trim(*field);
  const auto sep = t.find(separator);
  if (sep == std::string_view::npos) return std::nullopt;
  const auto num = parse_plain_unsigned<std::uint64_t>(text::trim(t.substr(0, sep)));
  const auto den = parse_plain_unsigned<std::uint64_t>(text::trim(t.substr(sep + 1)));
  if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
  const std::uint64_t g = std::gcd(*num, *den);
  return std::to_string(*num / g) + "/" + std::to_string(*den / g);
}

std::optional<std::string> frame_rate_text(const std::optional<std::string>& avg_frame_rate,
                                           const std::optional<std::string>& r_frame_rate) {
  auto avg = parse_ratio_text(avg_frame_rate, '/');
  auto nominal = parse_ratio_text(r_frame_rate, '/');
  // When both rates are present, they must agree after reduction. "24/1" against "25/1" gives no
  // rate, and if only one is present, that one is used.
  if (avg && nominal) return *avg == *nominal ? avg : std::nullopt;
  return avg ? avg : nominal;
}

std::optional<std::uint8_t> quarter_turns(double rotation) {
  if (!std::isfinite(rotation)) return std::nullopt;
  const double q = rotation / 90.0;
  const double whole = std::round(q);
  // A tolerance of 0.01 quarter turns is 0.9 degrees, so 90.5 counts as 1 turn while 45 is absent.
  if (std::fabs(q - whole) > 0.01) return std::nullopt;
  // fmod keeps the sign of its input, so −90 gives −1 and then 3 after adding 4, and 450 gives 1.
  double t = std::fmod(whole, 4.0);
  if (t < 0) t += 4.0;
  return static_cast<std::uint8_t>(t);
}

// Every audio field is required. The sample rate must be plain digits that fit 32 bits and must
// not be zero, and the channel count must not be zero.
std::optional<AudioKey> audio_key(const Stream& s) {
  AudioKey k;
  auto codec = known_text(s.codec_name);
  if (!codec) return std::nullopt;
  k.codec_name = std::move(*codec);
  auto profile = known_text(s.profile);
  if (!profile) return std::nullopt;
  k.profile = std::move(*profile);
  auto hash = extradata_hash_text(s.extradata_hash);
  if (!hash) return std::nullopt;
  k.extradata_hash = std::move(*hash);
  if (!s.sample_rate) return std::nullopt;
  auto rate = parse_plain_unsigned<std::uint32_t>(text::trim(*s.sample_rate));
  if (!rate || *rate == 0) return std::nullopt;
  k.sample_rate = *rate;
  auto fmt = known_text(s.sample_fmt);
  if (!fmt) return std::nullopt;
  k.sample_fmt = std::move(*fmt);
  auto layout = known_text(s.channel_layout);
  if (!layout) return std::nullopt;
  k.channel_layout = std::move(*layout);
  if (!s.channels || *s.channels == 0) return std::nullopt;
  k.channels = *s.channels;
  auto tb = parse_ratio_text(s.time_base, '/');
  if (!tb) return std::nullopt;
  k.time_base = std::move(*tb);
  return k;
}

std::optional<JoinKey> build_join_key(std::string_view format_name, const Stream& video, std::uint32_t width,
                                      std::uint32_t height, double rotation,
                                      const std::vector<const Stream*>& audio_streams) {
  VideoKey v;
  auto codec = known_text(video.codec_name);
  if (!codec) return std::nullopt;
  v.codec_name = std::move(*codec);
  auto profile = known_text(video.profile);
  if (!profile) return std::nullopt;
  v.profile = std::move(*profile);
  // A level that is missing, zero or negative makes the whole key absent.
  if (!video.level || *video.level <= 0) return std::nullopt;
  v.level = *video.level;
  auto hash = extradata_hash_text(video.extradata_hash);
  if (!hash) return std::nullopt;
  v.extradata_hash = std::move(*hash);
  auto turns = quarter_turns(rotation);
  if (!turns) return std::nullopt;
  v.quarter_turns = *turns;
  auto pix = known_text(video.pix_fmt);
  if (!pix) return std::nullopt;
  v.pix_fmt = std::move(*pix);
  auto sar = parse_ratio_text(video.sample_aspect_ratio, ':');
  if (!sar) return std::nullopt;
  v.sample_aspect_ratio = std::move(*sar);
  // The colour fields may be absent. Absent on both sides still compares equal, but absent against
  // present does not.
  v.color_range = optional_text(video.color_range);
  v.color_space = optional_text(video.color_space);
  v.color_transfer = optional_text(video.color_transfer);
  v.color_primaries = optional_text(video.color_primaries);
  auto rate = frame_rate_text(video.avg_frame_rate, video.r_frame_rate);
  if (!rate) return std::nullopt;
  v.frame_rate = std::move(*rate);
  auto tb = parse_ratio_text(video.time_base, '/');
  if (!tb) return std::nullopt;
  v.time_base = std::move(*tb);
  v.width = width;
  v.height = height;

  JoinKey key;
  key.format_name = std::string(format_name);
  key.video = std::move(v);
  // Every audio stream takes part; one that cannot be described spoils the key.
  for (const Stream* a : audio_streams) {
    auto ak = audio_key(*a);
    if (!ak) return std::nullopt;
    key.audio.push_back(std::move(*ak));
  }
  return key;
}

// A null record, or any record without a key, gives false. A single record with a key gives true.
bool same_stream_format(const std::vector<const MediaInfo*>& infos) {
  if (infos.empty() || !infos.front() || !infos.front()->join_key) return false;
  const MediaInfo& first = *infos.front();
  for (std::size_t i = 1; i < infos.size(); ++i) {
    const MediaInfo* m = infos[i];
    if (!m || !m->join_key || m->container != first.container || *m->join_key != *first.join_key) return false;
  }
  return true;
}

}  // namespace velko::media
