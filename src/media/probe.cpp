/*
 * Runs ffprobe on one file and turns its JSON report into a MediaInfo for the rest of the program.
 * probe_media chains three steps: run_ffprobe starts the tool with a deadline and a stop flag and
 * sorts the outcome into a FfprobeRun kind; media_info_from_run turns failed kinds into user
 * messages and hands a successful report to parse_report; build_media_info then picks the video
 * stream and derives size, aspect, duration, rates and the join key. parse_report is strict: a
 * byte-order mark, a NUL, a duplicate key or any field of the wrong type rejects the whole report.
 * The decimal, rate and ratio helpers below do the number reading for the report fields.
 */
#include "media/probe.hpp"

#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "media/timecode.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace velko::media {

namespace {

using json = nlohmann::json;

// A run still going 30 s after its start ends as TimedOut, which gets its own message instead of
// the ffprobe failure text.
constexpr auto kProbeDeadline = std::chrono::seconds(30);
// read_report and read_stream read exactly these names; disposition arrives as a nested object and
// the rotation inside side_data_list entries.
constexpr std::string_view kShowEntries =
    "format=format_name,duration:stream=index,codec_type,codec_name,profile,level,width,height,pix_fmt,"
    "sample_aspect_ratio,color_range,color_space,color_transfer,color_primaries,avg_frame_rate,r_frame_rate,"
    "time_base,duration,extradata_hash,sample_rate,sample_fmt,channel_layout,channels:stream_disposition="
    "attached_pic:stream_side_data=rotation";
// Matched against the end of the cleaned failure text, so a file ffprobe cannot recognise gets a
// plain message instead of the tool's wording.
constexpr std::string_view kInvalidData = "Invalid data found when processing input";

// ---------------------------------------------------------------- report reader

struct InvalidReport {};

// Thrown from any depth of the report reader and caught only in parse_report, so one mistyped
// field loses the whole report, not just that field.
[[noreturn]] void invalid() { throw InvalidReport{}; }

// Absent and null both count as missing, which leaves the optional field empty instead of
// rejecting the report.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A number beyond the double range, which the JSON reader would refuse, is
// handed to it as one of these strings (see mark_huge_numbers). ffprobe writes
// no NUL character into its texts, so no text of its own can look like them.
constexpr std::string_view kHugePositive = std::string_view("\0+inf", 5);
constexpr std::string_view kHugeNegative = std::string_view("\0-inf", 5);

bool is_huge_number(const json& v) {
  if (!v.is_string()) return false;
  const auto& t = v.get_ref<const std::string&>();
  return t == kHugePositive || t == kHugeNegative;
}

// A present value that is not a string, including a marked huge number, rejects the report.
std::optional<std::string> text_field(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string() || is_huge_number(*v)) invalid();
  return v->get<std::string>();
}

// Integer literals only: the reader keeps 1920.0 and 1e3 as floating numbers.
template <class T>
std::optional<T> integer_field(const json& obj, const char* key) {
  // Non-negative literals come in as unsigned and are checked against T's maximum; negative ones
  // are checked against T's minimum. For an unsigned T such as std::uint32_t the minimum is 0, so
  // "-1" rejects the report, and 4294967296 does too.
  const json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid();
    return static_cast<T>(u);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) invalid();
    return static_cast<T>(i);
  }
  // Floating numbers, strings and booleans end here.
  invalid();
}

// null_allowed separates "format", which may be null and then counts as absent, from
// "disposition", which must be an object whenever the key is there.
const json* object_field(const json& obj, const char* key, bool null_allowed) {
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  if (it->is_null()) {
    if (null_allowed) return nullptr;
    invalid();
  }
  if (!it->is_object()) invalid();
  return &*it;
}

Stream read_stream(const json& s) {
  if (!s.is_object()) invalid();
  Stream st;
  // index is the only required stream field; every other one stays empty when absent or null.
  auto index = integer_field<std::uint32_t>(s, "index");
  if (!index) invalid();
  st.index = *index;
  st.codec_type = text_field(s, "codec_type");
  st.codec_name = text_field(s, "codec_name");
  st.profile = text_field(s, "profile");
  st.level = integer_field<std::int64_t>(s, "level");
  st.width = integer_field<std::uint32_t>(s, "width");
  st.height = integer_field<std::uint32_t>(s, "height");
  st.pix_fmt = text_field(s, "pix_fmt");
  st.sample_aspect_ratio = text_field(s, "sample_aspect_ratio");
  st.color_range = text_field(s, "color_range");
  st.color_space = text_field(s, "color_space");
  st.color_transfer = text_field(s, "color_transfer");
  st.color_primaries = text_field(s, "color_primaries");
  st.avg_frame_rate = text_field(s, "avg_frame_rate");
  st.r_frame_rate = text_field(s, "r_frame_rate");
  st.time_base = text_field(s, "time_base");
  st.duration = text_field(s, "duration");
  st.extradata_hash = text_field(s, "extradata_hash");
  st.sample_rate = text_field(s, "sample_rate");
  st.sample_fmt = text_field(s, "sample_fmt");
  st.channel_layout = text_field(s, "channel_layout");
  st.channels = integer_field<std::uint32_t>(s, "channels");
  // attached_pic defaults to 0 when missing; it is read as std::uint8_t, so a value above 255
  // rejects the report.
  if (const json* d = object_field(s, "disposition", false))
    st.disposition.attached_pic = integer_field<std::uint8_t>(*d, "attached_pic").value_or(0);
  if (auto it = s.find("side_data_list"); it != s.end()) {
    if (!it->is_array()) invalid();
    for (const json& entry : *it) {
      if (!entry.is_object()) invalid();
      Rotation r;
      // An entry without a rotation is still pushed with an empty one, so build_media_info skips
      // it while looking for the first rotation.
      if (const json* v = member(entry, "rotation")) {
        // A marked huge number becomes plus or minus infinity, as mark_huge_numbers intends for
        // wanted numbers.
        if (is_huge_number(*v))
          r.rotation = (v->get_ref<const std::string&>() == kHugeNegative ? -1.0 : 1.0) *
                       std::numeric_limits<double>::infinity();
        else if (!v->is_number())
          invalid();
        else
          r.rotation = v->get<double>();
      }
      st.side_data_list.push_back(r);
    }
  }
  return st;
}

// A missing or null "format" leaves r.format empty, but "streams" must be an array; streams keep
// the report's order, which build_media_info relies on to pick the first video.
Report read_report(const json& doc) {
  if (!doc.is_object()) invalid();
  Report r;
  if (const json* f = object_field(doc, "format", true)) {
    Container c;
    c.format_name = text_field(*f, "format_name");
    c.duration = text_field(*f, "duration");
    r.format = std::move(c);
  }
  auto it = doc.find("streams");
  if (it == doc.end() || !it->is_array()) invalid();
  r.streams.reserve(it->size());
  for (const json& s : *it) r.streams.push_back(read_stream(s));
  return r;
}

// ---------------------------------------------------------------- numbers


std::string ascii_lower(std::string s) {
  // Only ASCII letters change; bytes of UTF-8 names pass through as they are.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A whole text as a decimal floating number: an optional sign, digits with an
// optional fraction and exponent, or the words for infinity and not-a-number.
// No white space anywhere.
std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  // The sign is taken off first so "-inf" reads as negative infinity; a signed "nan" still gives
  // plain NaN.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (text::ascii_iequals(s, "inf") || text::ascii_iequals(s, "infinity")) return sign * std::numeric_limits<double>::infinity();
  if (text::ascii_iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // These counts only matter when from_chars reports out of range: they place the first
  // significant digit so the overflow case can tell infinity from zero.
  std::size_t i = 0, digits = 0;
  long long magnitude = 0;  // decimal position of the first significant digit
  bool seen_nonzero = false;
  long long int_digits = 0, zeros_after_point = 0;
  while (i < s.size() && text::is_ascii_digit(s[i])) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
    ++i, ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && text::is_ascii_digit(s[i])) {
      if (!seen_nonzero) {
        if (s[i] != '0') seen_nonzero = true;
        else ++zeros_after_point;
      }
      ++i, ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && text::is_ascii_digit(s[i])) {
      // Accumulation stops near 1e9 so a long run of exponent digits cannot overflow; the capped
      // value still decides whether the number is huge or tiny.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Anything left over, such as "1.5s" or a trailing space, makes the text unreadable.
  if (i != s.size()) return std::nullopt;

  double value = 0;
  // The sign was already removed, so from_chars sees only the unsigned digits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity and too small gives zero, as a correctly rounded reader would.
    magnitude = (int_digits > 0 ? int_digits : -zeros_after_point) + exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return sign * value;
}

// Rounds to the nearest millisecond: "12.3456" gives 12345.6, so 12346. Values under 0.5 ms, among
// them zero, negatives and "0.0004", give nothing, as do NaN, infinity and anything from 2^64 ms
// up, so a zero duration counts as unknown.
std::optional<std::uint64_t> seconds_to_ms(std::string_view text) {
  auto v = parse_decimal(text);
  if (!v) return std::nullopt;
  const double ms = *v * 1000.0;
  if (!std::isfinite(ms) || !(ms >= 0.5) || !(ms < 18446744073709551616.0)) return std::nullopt;
  return static_cast<std::uint64_t>(std::round(ms));
}

// One JSON number literal: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view t) {
  // Leading zeros are refused: for "01" the 0 is taken, then the 1 is left over and the final
  // check fails.
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && text::is_ascii_digit(t[i])) ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0')
    ++i;
  else if (digits() == 0)
    return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

// Replaces every number literal beyond the double range (1e400, -1e400) by a
// marked string. The JSON reader refuses such numbers while parsing, which
// would cost the whole report; this way an unlisted key is skipped whatever its
// value, and a wanted number reads as infinite.
std::string mark_huge_numbers(std::string_view in) {
  // Outside strings it copies bytes as they are; inside a string a backslash copies the next byte
  // too, so an escaped quote does not end the string.
  std::string out;
  out.reserve(in.size());
  bool in_string = false;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (in_string) {
      out += c;
      ++i;
      if (c == '\\' && i < in.size())
        out += in[i++];
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    // The token is taken greedily over digit, sign, dot and exponent characters; one that is not a
    // valid JSON number, like "1-2", is copied unchanged so the parser reports it.
    if (c == '-' || text::is_ascii_digit(c)) {
      std::size_t j = i;
      while (j < in.size() && (text::is_ascii_digit(in[j]) || in[j] == '-' || in[j] == '+' || in[j] == '.' || in[j] == 'e' ||
                               in[j] == 'E'))
        ++j;
      const std::string_view token = in.substr(i, j - i);
      std::optional<double> v;
      if (is_json_number(token)) v = parse_decimal(token);
      if (v && std::isinf(*v))
        out += *v < 0 ? "\"\\u0000-inf\"" : "\"\\u0000+inf\"";
      else
        out += token;
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// A file name of "." or ".." gives an empty text.
std::string name_text(const std::filesystem::path& p) {
  const auto name = p.filename();
  if (name == "." || name == "..") return {};
  return platform::path_to_utf8(name);
}

}  // namespace

// ---------------------------------------------------------------- public

std::optional<Report> parse_report(std::string_view bytes) {
  // The reader would skip a byte-order mark and stop at a NUL byte; strict JSON has neither.
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos) return std::nullopt;
  // One key set per open object: a repeated key within the same object rejects the report, while
  // the same key in different objects is fine.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() && !open_objects.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value; the callback only watches keys.
    return true;
  };
  const std::string marked = mark_huge_numbers(bytes);
  // With exceptions off, a syntax error yields a discarded value instead of a throw; comments are
  // not allowed either.
  json doc = json::parse(marked.begin(), marked.end(), watch, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (doc.is_discarded() || duplicate) return std::nullopt;
  try {
    return read_report(doc);
  } catch (const InvalidReport&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// A missing or blank format name becomes "video" and so "VIDEO". The extension is lower-cased
// before matching, so "clip.M4V" in the MP4 family gives "M4V"; a name like ".mov", whose only dot
// is first, has no extension and gives "MP4". Any other format shows its first comma-separated
// name upper-cased, e.g. "avi" gives "AVI".
std::string container_label(const std::optional<std::string>& format_name, const std::filesystem::path& path) {
  const std::string f = (format_name && !text::trim(*format_name).empty()) ? *format_name : "video";
  std::string ext;
  const std::string name = name_text(path);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) ext = ascii_lower(name.substr(dot + 1));

  if (f == "mov,mp4,m4a,3gp,3g2,mj2") {
    if (ext == "mov") return "MOV";
    if (ext == "mp4" || ext == "m4v" || ext == "3gp" || ext == "3g2") return ascii_upper(ext);
    return "MP4";
  }
  if (f == "matroska,webm") return ext == "webm" ? "WebM" : "MKV";
  if (f == "mpegts") return "MPEG-TS";
  return ascii_upper(f.substr(0, f.find(',')));
}

std::optional<std::uint64_t> parse_seconds_ms(const std::optional<std::string>& seconds) {
  if (!seconds) return std::nullopt;
  return seconds_to_ms(*seconds);
}

std::optional<std::uint64_t> container_duration_ms(const std::optional<Container>& container) {
  if (!container) return std::nullopt;
  return parse_seconds_ms(container->duration);
}

// The text needs a slash: "30000/1001" gives about 29.97, "25" gives nothing, and "0/0" or "inf/1"
// give a non-finite quotient and so nothing.
std::optional<double> parse_frame_rate(const std::optional<std::string>& rate) {
  if (!rate) return std::nullopt;
  const std::string_view t = *rate;
  const auto slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto num = parse_decimal(t.substr(0, slash));
  auto den = parse_decimal(t.substr(slash + 1));
  if (!num || !den) return std::nullopt;
  const double q = *num / *den;
  if (!std::isfinite(q) || !(q > 0)) return std::nullopt;
  return q;
}

std::string text_or_dash(const std::optional<std::string>& text) { return text ? *text : std::string(kDash); }

// The pointers point into report.streams and last only as long as that report stays unchanged.
std::vector<const Stream*> audio_streams(const Report& report) {
  std::vector<const Stream*> out;
  for (const Stream& s : report.streams)
    if (s.codec_type && *s.codec_type == "audio") out.push_back(&s);
  return out;
}

std::vector<std::string> audio_codec_labels(const std::vector<const Stream*>& streams) {
  std::vector<std::string> out;
  out.reserve(streams.size());
  for (const Stream* s : streams) out.push_back(text_or_dash(s->codec_name));
  return out;
}

namespace {

// The sample aspect ratio in lowest terms; nothing when unknown, zero or too large.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_aspect(const std::optional<std::string>& sar) {
  // Both halves must be whole std::uint32_t numbers with nothing left over, and neither may be
  // zero.
  const std::optional<std::string> ratio = parse_ratio_text(sar, ':');
  if (!ratio) return std::nullopt;
  const std::size_t slash = ratio->find('/');
  std::uint32_t num = 0, den = 0;
  const char* text = ratio->data();
  auto [end_num, ec_num] = std::from_chars(text, text + slash, num);
  auto [end_den, ec_den] = std::from_chars(text + slash + 1, text + ratio->size(), den);
  if (ec_num != std::errc() || ec_den != std::errc() || end_num != text + slash ||
      end_den != text + ratio->size() || num == 0 || den == 0)
    return std::nullopt;
  return std::make_pair(num, den);
}

}  // namespace

// Only the width is scaled: 720 × 576 with a 16:15 aspect shows as 768 × 576. An unset or square
// aspect leaves the width as stored.
DisplayShape display_shape(const MediaInfo& media) {
  double w = media.width;
  if (media.pixel_aspect_num > 0 && media.pixel_aspect_den > 0 && media.pixel_aspect_num != media.pixel_aspect_den)
    w = w * media.pixel_aspect_num / media.pixel_aspect_den;
  return {w, static_cast<double>(media.height)};
}

PixelSize square_pixel_size(const MediaInfo& media) {
  const DisplayShape shape = display_shape(media);
  const double w = std::round(shape.width);
  PixelSize size{media.width, media.height};
  // The rounded display width is clamped to 1 through UINT32_MAX; the height is never changed.
  if (media.pixel_aspect_num != media.pixel_aspect_den)
    size.width = w < 1 ? 1 : w >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(w);
  return size;
}

Result<MediaInfo> build_media_info(const Report& report, const std::filesystem::path& canonical,
                                   std::uint64_t size_bytes) {
  // The first stream that is video, is not attached cover art and has positive width and height
  // wins; later video streams are ignored.
  const Stream* video = nullptr;
  for (const Stream& s : report.streams) {
    if (s.codec_type && *s.codec_type == "video" && s.disposition.attached_pic == 0 && s.width.value_or(0) > 0 &&
        s.height.value_or(0) > 0) {
      video = &s;
      break;
    }
  }
  if (!video) return fail("В файле нет видеодорожки.");

  const auto audio = audio_streams(report);
  const std::optional<std::string> format_name = report.format ? report.format->format_name : std::nullopt;
  const bool named_format = format_name && !text::trim(*format_name).empty();

  MediaInfo info;
  info.container = container_label(format_name, canonical);

  double rotation = 0;
  // The first side-data entry carrying a rotation decides; later ones are ignored.
  for (const Rotation& r : video->side_data_list) {
    if (r.rotation) {
      rotation = *r.rotation;
      break;
    }
  }
  // Folding into 0 to 180 makes -90 and 270 both 90, so both swap width and height; 180 gives 0
  // and keeps them. The 1° slack lets 89.5 count as turned. An infinite rotation makes fmod NaN,
  // so the comparison fails and the picture counts as not turned.
  double turn = std::fmod(rotation, 180.0);
  if (turn < 0) turn += 180.0;
  const bool turned = std::fabs(turn - 90.0) < 1.0;
  if (turned) {
    info.width = *video->height;
    info.height = *video->width;
  } else {
    info.width = *video->width;
    info.height = *video->height;
  }
  if (auto sar = pixel_aspect(video->sample_aspect_ratio)) {
    // A picture turned a quarter shows its pixels turned too.
    info.pixel_aspect_num = turned ? sar->second : sar->first;
    info.pixel_aspect_den = turned ? sar->first : sar->second;
  }

  // The container duration comes first; the video stream's own duration is used only when that is
  // missing or unreadable.
  info.duration_ms = container_duration_ms(report.format);
  if (!info.duration_ms) info.duration_ms = parse_seconds_ms(video->duration);
  // The average rate is preferred; r_frame_rate is used only when the average is missing or not a
  // positive finite ratio.
  info.frame_rate = parse_frame_rate(video->avg_frame_rate);
  if (!info.frame_rate) info.frame_rate = parse_frame_rate(video->r_frame_rate);

  // The join key is built only when the container reported a non-blank format name; otherwise it
  // stays unset.
  if (named_format) info.join_key = build_join_key(*format_name, *video, info.width, info.height, rotation, audio);

  info.path = canonical;
  info.file_name = name_text(canonical);
  info.video_codec = text_or_dash(video->codec_name);
  info.audio_codecs = audio_codec_labels(audio);
  info.video_stream = video->index;
  // The first audio stream in report order is the one used for sound.
  if (!audio.empty()) info.audio_stream = audio.front()->index;
  info.size_bytes = size_bytes;
  return info;
}

FfprobeRun run_ffprobe(const std::filesystem::path& ffprobe, const std::filesystem::path& canonical,
                       const std::atomic<bool>* stop) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeDeadline;
  platform::Command cmd;
  cmd.program = ffprobe;
  cmd.arg("-v").arg("error");
  // Restricts what ffprobe may open to local files and pipes.
  cmd.arg("-protocol_whitelist").arg("file,pipe");
  cmd.arg("-max_streams").arg("128");
  // Makes ffprobe report extradata_hash for each stream, which read_stream stores.
  cmd.arg("-show_data_hash").arg("sha256");
  cmd.arg("-show_entries").arg(kShowEntries);
  cmd.arg("-of").arg("json");
  cmd.arg("-i").arg_path(canonical);
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  // The import worker waits for ffprobe to its end; should the program die, ffprobe goes with it.
  cmd.end_with_starter = true;

  // run_collect waits until the process ends, the deadline passes or *stop is set, and collects
  // both pipes.
  auto r = platform::run_collect(cmd, deadline, stop);
  if (auto* f = std::get_if<platform::RunFailure>(&r)) {
    switch (f->kind) {
      case platform::RunError::Stopped:
        return {FfprobeRun::Kind::Stopped, {}};
      case platform::RunError::SpawnFailed:
        return {FfprobeRun::Kind::NotStarted, f->detail};
      case platform::RunError::TimedOut:
        return {FfprobeRun::Kind::TimedOut, {}};
      case platform::RunError::ReadFailed:
        // A pipe that broke mid-run leaves nothing trustworthy; it is ffprobe's failure.
        return {FfprobeRun::Kind::Failed, {}};
    }
  }
  auto& out = std::get<platform::Output>(r);
  // On success stdout carries the JSON report; on a failing exit stderr becomes the failure text.
  if (out.status.success()) return {FfprobeRun::Kind::Succeeded, std::move(out.out)};
  return {FfprobeRun::Kind::Failed, std::move(out.err)};
}

// Every kind except Succeeded ends in a user message here. A Failed run whose cleaned text ends
// with kInvalidData gets the generic unrecognised-file message, and a report that parse_report
// rejects gets its own message.
Result<MediaInfo> media_info_from_run(const FfprobeRun& run, const std::filesystem::path& canonical,
                                      std::uint64_t size_bytes) {
  switch (run.kind) {
    case FfprobeRun::Kind::NotStarted:
      return fail(fmt::format("Не удалось запустить FFprobe. {}", run.text));
    case FfprobeRun::Kind::TimedOut:
      return fail("FFprobe не успел прочитать сведения о файле.");
    case FfprobeRun::Kind::Stopped:
      return fail("Импорт файла прерван.");
    case FfprobeRun::Kind::Failed: {
      const std::string t = tool_failure_text(run.text);
      if (std::string_view(t).ends_with(kInvalidData))
        return fail("Не удалось распознать видео. Проверьте формат и целостность файла.");
      return fail(fmt::format("FFprobe не прочитал файл. {}", t));
    }
    case FfprobeRun::Kind::Succeeded:
      break;
  }
  auto report = parse_report(run.text);
  if (!report) return fail("FFprobe вернул неполные сведения о файле.");
  return build_media_info(*report, canonical, size_bytes);
}

// Runs the tool and builds the result in one call; it blocks until ffprobe ends, times out or is
// stopped.
Result<MediaInfo> probe_media(const Tools& tools, const std::filesystem::path& canonical, std::uint64_t size_bytes,
                              const std::atomic<bool>* stop) {
  return media_info_from_run(run_ffprobe(tools.ffprobe, canonical, stop), canonical, size_bytes);
}

}  // namespace velko::media
