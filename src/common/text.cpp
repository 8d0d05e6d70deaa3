/*
 * Converts among UTF-8, UTF-32 and UTF-16 and trims, splits, wraps and counts UTF-8 text. Every
 * UTF-8 walk goes through next_scalar, which either decodes one scalar or reports the length of
 * the maximal invalid subpart, so each function steps over bad bytes the same way and never stalls
 * on them. Lossy paths put one U+FFFD per invalid subpart.
 */
#include "common/text.hpp"

namespace velko::text {

namespace {

// Length of the valid sequence at p, or 0 with `bad` set to the number of bytes
// that form the maximal invalid subpart (at least 1).
std::size_t next_scalar(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad) {
  // Bytes are read as unsigned so comparisons with 0x80 and above work where char is signed.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  // Allowed range of the first continuation byte only; it is narrowed for E0, ED, F0 and F4 so
  // overlong forms, surrogates and values above U+10FFFF are rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80 to C1 and F5 to FF never start a sequence; bad stays 1.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // On truncated input the lead byte and the k-1 continuation bytes already accepted form the
    // invalid subpart: E2 82 at the end gives bad = 2.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      bad = k;
      return 0;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  out = cp;
  return len;
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view s) {
  std::u32string out;
  // Each scalar or replacement consumes at least one byte, so the byte count bounds the output
  // size.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t bad;
    if (std::size_t n = next_scalar(s, i, c, bad)) {
      out.push_back(c);
      i += n;
    } else {
      out.push_back(U'\uFFFD');
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t bad;
    std::size_t n = next_scalar(s, i, c, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied unchanged, skipping the decode and re-encode.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8_lossy(bytes));
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    char32_t c;
    std::size_t bad;
    std::size_t n = next_scalar(s, begin, c, bad);
    // Invalid bytes stop the leading trim, as they are not white space.
    if (!n || !is_white_space(c)) break;
    begin += n;
  }
  // Walk forward to find the last non-white-space scalar's end.
  std::size_t i = begin, last = begin;
  while (i < end) {
    char32_t c;
    std::size_t bad;
    std::size_t n = next_scalar(s, i, c, bad);
    // Invalid bytes count as content, so they are kept ahead of any trailing white space.
    if (!n) {
      i += bad;
      last = i;
      continue;
    }
    i += n;
    if (!is_white_space(c)) last = i;
  }
  return s.substr(begin, last - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    char32_t c;
    std::size_t bad;
    std::size_t n = next_scalar(s, i, c, bad);
    bool ws = n && is_white_space(c);
    // Invalid bytes advance by their invalid-subpart length and belong to the current field.
    std::size_t step = n ? n : bad;
    if (ws) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += step;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    char32_t c;
    std::size_t bad;
    std::size_t len = next_scalar(s, i, c, bad);
    // An invalid subpart counts as one character, matching the single U+FFFD that
    // decode_utf8_lossy makes for it; char_count counts the same way.
    i += len ? len : bad;
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string wrap_lines(std::string_view utf8, std::size_t width) {
  if (width == 0) return std::string(utf8);
  const std::u32string in = decode_utf8_lossy(utf8);
  std::u32string out;
  // Room for one added line break per width characters.
  out.reserve(in.size() + in.size() / width + 1);
  std::size_t i = 0;
  for (;;) {
    std::size_t end = in.find(U'\n', i);
    if (end == std::u32string::npos) end = in.size();
    std::u32string_view line(in.data() + i, end - i);
    while (line.size() > width) {
      // rfind from index width finds a space at or before it, so the piece before it has at most
      // width characters. Width 5, "ab cdefgh": cut at 2 gives "ab", then "cdefgh" has no space
      // and is cut to "cdefg", leaving "h".
      const std::size_t cut = line.rfind(U' ', width);
      // A space at index 0 would only yield an empty line, so that case is cut at width like a
      // long word.
      if (cut == std::u32string_view::npos || cut == 0) {
        out += line.substr(0, width);
        line.remove_prefix(width);
      } else {
        out += line.substr(0, cut);
        line.remove_prefix(cut + 1);
      }
      out += U'\n';
    }
    out += line;
    if (end == in.size()) break;
    out += U'\n';
    i = end + 1;
  }
  return encode_utf8(out);
}

std::size_t char_count(std::string_view s) {
  std::size_t i = 0, count = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t bad;
    std::size_t len = next_scalar(s, i, c, bad);
    i += len ? len : bad;
    ++count;
  }
  return count;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t c : decode_utf8_lossy(s)) {
    // Scalars above U+FFFF split into a high and a low surrogate carrying the top and bottom 10
    // bits of c - 0x10000.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u16string decode_utf16le(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Low byte first; the i + 1 < size test stops before an odd trailing byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds only A to Z, so any other byte must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // A sign alone leaves nothing and is rejected, as are empty input and any non-digit, including a
  // minus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // v * 10 + d fits in 64 bits exactly when v <= (MAX - d) / 10, tested before multiplying so it
    // never wraps; "18446744073709551616" fails at its last digit.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace velko::text
