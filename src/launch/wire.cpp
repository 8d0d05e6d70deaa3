#include "launch/wire.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace velko::launch {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool kind_allows_count(LaunchKind kind, std::size_t count) {
  switch (kind) {
    case LaunchKind::Open:
      return count <= 1;
    case LaunchKind::QuickTrim:
      return count == 1;
    case LaunchKind::Join:
      return count >= 2 && count <= kMaxPaths;
  }
  return false;
}

#ifdef _WIN32
std::u16string os_to_units(const platform::OsString& s) { return std::u16string(s.begin(), s.end()); }
platform::OsString units_to_os(std::u16string_view units) { return platform::OsString(units.begin(), units.end()); }
#else
namespace {

// One UTF-8 form at the front of the bytes: its length and code point, or
// length 0 when the first byte starts none. Encoded surrogates (ED A0 80 to
// ED BF BF) count as forms here; overlong forms and values past U+10FFFF do not.
struct Form {
  std::size_t len = 0;
  char32_t cp = 0;
};
Form form_at(const unsigned char* b, std::size_t n) {
  if (n == 0) return {};
  const unsigned char c = b[0];
  Form f;
  if (c < 0x80) return {1, c};
  if (c >= 0xC2 && c <= 0xDF) {
    f = {2, static_cast<char32_t>(c & 0x1F)};
  } else if (c >= 0xE0 && c <= 0xEF) {
    f = {3, static_cast<char32_t>(c & 0x0F)};
  } else if (c >= 0xF0 && c <= 0xF4) {
    f = {4, static_cast<char32_t>(c & 0x07)};
  } else {
    return {};
  }
  if (f.len > n) return {};
  for (std::size_t k = 1; k < f.len; ++k) {
    if ((b[k] & 0xC0) != 0x80) return {};
    f.cp = (f.cp << 6) | (b[k] & 0x3F);
  }
  if (f.len == 3 && f.cp < 0x800) return {};
  if (f.len == 4 && (f.cp < 0x10000 || f.cp > 0x10FFFF)) return {};
  return f;
}

bool is_high(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

}  // namespace

std::u16string os_to_units(const platform::OsString& s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto raw = [&](std::size_t from, std::size_t count) {
    for (std::size_t k = from; k < from + count; ++k) out.push_back(static_cast<char16_t>(0xDC00 + b[k]));
  };
  std::size_t i = 0;
  while (i < n) {
    const Form f = form_at(b + i, n - i);
    if (f.len == 0) {
      raw(i, 1);  // the lone byte, kept as U+DC00 + byte
      ++i;
      continue;
    }
    if (f.len == 3 && is_high(f.cp)) {
      // Encoded high surrogates are one unit each unless a low unit would
      // follow the last of them (an encoded low: a pair; or a kept byte): the
      // way back would pair the two. Then the whole run stays bytes, since
      // each high before a kept byte must.
      std::size_t j = i;
      Form next = f;
      while (next.len == 3 && is_high(next.cp)) {
        j += 3;
        next = form_at(b + j, n - j);
      }
      if (j == n || (next.len > 0 && !(next.len == 3 && is_low(next.cp)))) {
        for (; i < j; i += 3) out.push_back(static_cast<char16_t>(form_at(b + i, 3).cp));
      } else {
        const std::size_t end = next.len == 3 ? j + 3 : j;  // an encoded pair goes whole
        raw(i, end - i);
        i = end;
      }
      continue;
    }
    if (f.len == 3 && is_low(f.cp)) {
      // DC80 to DCFF are the kept bytes' units: an encoded one stays bytes.
      // Any other low one is one unit: no high unit stands before it, as a
      // high is one unit only when no low one follows.
      if (f.cp >= 0xDC80 && f.cp <= 0xDCFF)
        raw(i, 3);
      else
        out.push_back(static_cast<char16_t>(f.cp));
      i += 3;
      continue;
    }
    if (f.cp >= 0x10000) {
      const char32_t v = f.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(f.cp));
    }
    i += f.len;
  }
  return out;
}

platform::OsString units_to_os(std::u16string_view u) {
  platform::OsString out;
  auto put = [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char16_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      put(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));  // a byte kept by os_to_units
    } else {
      // A lone surrogate: its three-byte form, which os_to_units reads back
      // as this one unit.
      put(c);
    }
  }
  return out;
}
#endif

Result<std::vector<std::uint8_t>> encode_request(const LaunchRequest& request, const Token& token,
                                                 const Token& request_id) {
  if (!kind_allows_count(request.kind, request.paths.size()))
    return fail("Запрос Velko содержит недопустимое число путей.");
  std::vector<std::uint8_t> payload;
  for (const platform::OsString& p : request.paths) {
    const std::u16string units = os_to_units(p);
    if (units.empty()) return fail("Путь в запросе Velko не может быть пустым.");
    if (units.size() > 0xFFFFFFFFull) return fail("Путь в запросе Velko слишком длинный.");
    if (payload.size() + 4 + units.size() * 2 > kMaxPayload) return fail("Запрос Velko больше 16 MiB.");
    put_u32(payload, static_cast<std::uint32_t>(units.size()));
    for (char16_t c : units) put_u16(payload, c);
  }
  std::vector<std::uint8_t> frame;
  frame.reserve(kHeaderSize + payload.size());
  frame.insert(frame.end(), kRequestMagic.begin(), kRequestMagic.end());
  put_u16(frame, 1);
  frame.push_back(static_cast<std::uint8_t>(request.kind));
  frame.push_back(0);
  frame.insert(frame.end(), token.begin(), token.end());
  frame.insert(frame.end(), request_id.begin(), request_id.end());
  put_u32(frame, static_cast<std::uint32_t>(request.paths.size()));
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void set_frame_token(std::span<std::uint8_t> frame, const Token& token) {
  if (frame.size() >= kHeaderSize) std::copy(token.begin(), token.end(), frame.begin() + 12);
}

RequestHeader read_header(std::span<const std::uint8_t, kHeaderSize> h) {
  RequestHeader r;
  r.magic_ok = std::memcmp(h.data(), kRequestMagic.data(), 8) == 0;
  r.version = get_u16(h.data() + 8);
  r.kind = h[10];
  std::copy_n(h.data() + 12, 16, r.token.begin());
  std::copy_n(h.data() + 28, 16, r.request_id.begin());
  r.path_count = get_u32(h.data() + 44);
  r.payload_length = get_u32(h.data() + 48);
  return r;
}

bool header_within_limits(const RequestHeader& h) {
  return h.magic_ok && h.version == 1 && h.kind <= 2 && h.path_count <= kMaxPaths && h.payload_length <= kMaxPayload;
}

namespace {

// The decoder's checks in their order; with `out`, the paths are taken too.
std::optional<WireError> read_request(std::span<const std::uint8_t> frame, const Token& server_token,
                                      LaunchRequest* out, const std::function<void(std::uint32_t)>* progress) {
  if (frame.size() < kHeaderSize) return WireError::TooShort;
  if (frame.size() > kMaxFrame) return WireError::TooLarge;
  const RequestHeader h = read_header(frame.first<kHeaderSize>());
  if (!h.magic_ok) return WireError::BadMagic;
  if (h.version != 1) return WireError::BadVersion;
  if (h.kind > 2) return WireError::BadKind;
  if (h.path_count > kMaxPaths) return WireError::BadPaths;
  if (h.payload_length > kMaxPayload) return WireError::TooLarge;
  if (frame.size() != kHeaderSize + h.payload_length) return WireError::LengthMismatch;
  if (h.token != server_token) return WireError::TokenMismatch;

  if (out) {
    out->kind = static_cast<LaunchKind>(h.kind);
    // Room for all paths at once (a million short ones would otherwise be
    // moved and their memory touched again at every growth), but never for
    // more than the bytes that arrived can hold, at least 6 each: a forged
    // count costs no more than what was sent.
    out->paths.reserve(std::min<std::size_t>(h.path_count, h.payload_length / 6));
  }
  std::size_t off = kHeaderSize;
  std::u16string units;
  for (std::uint32_t i = 0; i < h.path_count; ++i) {
    if (frame.size() - off < 4) return WireError::BadPaths;
    const std::uint32_t n = get_u32(frame.data() + off);
    off += 4;
    if (n == 0 || (frame.size() - off) / 2 < n) return WireError::BadPaths;
    const std::uint8_t* at = frame.data() + off;
    off += static_cast<std::size_t>(n) * 2;
    bool ascii = true;
    for (std::uint32_t k = 0; k < n && ascii; ++k) ascii = get_u16(at + 2 * k) < 0x80;
#ifdef _WIN32
    if (!out) continue;
#else
    // Only units that a byte string maps to: any other would be handed over
    // as a name the sender never had. ASCII units are their own bytes.
    if (!out && ascii) continue;
#endif
    units.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) units[k] = static_cast<char16_t>(get_u16(at + 2 * k));
    platform::OsString path = units_to_os(units);
#ifndef _WIN32
    if (!ascii && os_to_units(path) != units) return WireError::BadPaths;
#endif
    if (out) out->paths.push_back(std::move(path));
    if (progress && (i + 1) % kDecodeProgressStep == 0) (*progress)(i + 1);
  }
  if (off != frame.size()) return WireError::LengthMismatch;
  if (!kind_allows_count(static_cast<LaunchKind>(h.kind), h.path_count)) return WireError::BadPaths;
  return std::nullopt;
}

}  // namespace

std::optional<WireError> check_request(std::span<const std::uint8_t> frame, const Token& server_token) {
  return read_request(frame, server_token, nullptr, nullptr);
}

std::variant<LaunchRequest, WireError> decode_request(std::span<const std::uint8_t> frame, const Token& server_token,
                                                      const std::function<void(std::uint32_t)>& progress) {
  LaunchRequest req;
  if (const auto e = read_request(frame, server_token, &req, progress ? &progress : nullptr)) return *e;
  return req;
}

std::array<std::uint8_t, kReplySize> encode_reply(ReplyStatus status) {
  std::array<std::uint8_t, kReplySize> r{};
  std::copy(kReplyMagic.begin(), kReplyMagic.end(), r.begin());
  r[8] = 1;
  r[9] = 0;
  r[10] = static_cast<std::uint8_t>(status);
  return r;
}

std::optional<ReplyStatus> decode_reply(std::span<const std::uint8_t> reply) {
  if (reply.size() != kReplySize) return std::nullopt;
  if (std::memcmp(reply.data(), kReplyMagic.data(), 8) != 0) return std::nullopt;
  if (get_u16(reply.data() + 8) != 1 || reply[10] > 2) return std::nullopt;
  return static_cast<ReplyStatus>(reply[10]);
}

}  // namespace velko::launch
