/*
 * Maps export choices to their display labels and encoder names, and derives join-plan values and
 * a request's kind.
 */
#include "export/records.hpp"

#include <cmath>
#include <limits>

namespace velko::exporting {

std::string_view codec_choice_label(CodecChoice c) {
  switch (c) {
    case CodecChoice::Copy: return "Копировать";
    case CodecChoice::H264: return "H.264";
    case CodecChoice::Av1: return "AV1";
  }
  return "";
}

std::string_view quality_label(Quality q) {
  switch (q) {
    case Quality::Compact: return "Компактно";
    case Quality::Balanced: return "Баланс";
    case Quality::High: return "Высокое";
  }
  return "";
}

std::string_view video_codec_encoder(VideoCodec c) {
  switch (c) {
    case VideoCodec::Av1Svt: return "libsvtav1";
    case VideoCodec::Av1Aom: return "libaom-av1";
    case VideoCodec::H264: return "libopenh264";
    case VideoCodec::Copy: return "";
  }
  return "";
}

std::uint32_t join_plan_dimension(std::uint32_t display) {
  // The result is even and at least 2: 1 becomes 2, 7 becomes 8, and the odd maximum steps down to
  // max - 1, because adding one would overflow.
  std::uint32_t v = display < 2 ? 2 : display;
  if (v % 2 == 1) v = v == std::numeric_limits<std::uint32_t>::max() ? v - 1 : v + 1;
  return v;
}

double join_plan_frame_rate(std::optional<double> first_video_rate) {
  // A missing, NaN, infinite, zero or negative rate falls back to 30.
  if (first_video_rate && std::isfinite(*first_video_rate) && *first_video_rate > 0) return *first_video_rate;
  return 30.0;
}

RequestKind request_kind(const ExportRequest& r) {
  // The order decides when several are set: split beats join, join beats listed items, and a
  // request with none of them is a trim.
  if (r.split) return RequestKind::Split;
  if (r.join) return RequestKind::JoinVideos;
  if (!r.items.empty()) return RequestKind::JoinSegments;
  return RequestKind::Trim;
}

}  // namespace velko::exporting
