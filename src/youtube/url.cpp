#include "youtube/url.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "platform/idna.hpp"

namespace velko::youtube {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

void percent_encode_to(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

bool in_path_set(unsigned char c) {
  return c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}
bool in_query_set(unsigned char c) {
  return c < 0x21 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool forbidden_host_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hex_value(s[i + 1]), b = hex_value(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  Url u;
  std::size_t i = 0;
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  while (i < s.size() && (is_alpha(s[i]) || text::is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  for (std::size_t k = 0; k < i; ++k) u.scheme += lower(s[k]);
  std::string_view rest = std::string_view(s).substr(i + 1);

  auto split_tail = [&u](std::string_view& r, bool encode_query) {
    std::size_t hash = r.find('#');
    if (hash != std::string_view::npos) {
      u.fragment = std::string(r.substr(hash + 1));
      r = r.substr(0, hash);
    }
    std::size_t q = r.find('?');
    if (q != std::string_view::npos) {
      std::string out;
      for (unsigned char c : r.substr(q + 1)) {
        if (encode_query && in_query_set(c))
          percent_encode_to(out, c);
        else
          out += static_cast<char>(c);
      }
      u.query = out;
      r = r.substr(0, q);
    }
  };

  if (!is_special(u.scheme)) {
    // Other schemes are kept opaque: only the scheme matters to the callers.
    split_tail(rest, false);
    u.path = std::string(rest);
    return u;
  }

  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    std::size_t colon = info.find(':');
    u.username = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos) u.password = std::string(info.substr(colon + 1));
    if (u.password && u.password->empty()) u.password.reset();
  }

  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host_text = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
  }
  if (host_text.empty()) return std::nullopt;
  if (port_text && !port_text->empty()) {
    std::uint32_t p = 0;
    for (char c : *port_text) {
      if (!text::is_ascii_digit(c)) return std::nullopt;
      p = p * 10 + static_cast<std::uint32_t>(c - '0');
      if (p > 65535) return std::nullopt;
    }
    if (p != default_port(u.scheme)) u.port = static_cast<std::uint16_t>(p);
  }

  if (host_text.front() == '[') {
    // Literal IPv6 addresses are kept as written, in lower case.
    std::string h;
    for (char c : host_text) {
      if (!(text::is_ascii_digit(c) || hex_value(c) >= 0 || c == ':' || c == '.' || c == '[' || c == ']')) return std::nullopt;
      h += lower(c);
    }
    u.host = h;
  } else {
    std::string decoded = percent_decode(host_text);
    if (!text::is_valid_utf8(decoded)) return std::nullopt;
    if (std::any_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      // An international name becomes the ASCII name it stands for (full-width
      // letters, other dots), as a browser would map it, or the URL is refused.
      // A host name has at most 253 characters (4 bytes each at most): a longer
      // text is refused before the system's mapping spends time on it.
      if (decoded.size() > 1024) return std::nullopt;
      std::optional<std::string> mapped = platform::domain_to_ascii(decoded);
      if (!mapped) return std::nullopt;
      decoded = std::move(*mapped);
    }
    std::string h;
    for (unsigned char c : decoded) {
      if (c >= 0x80 || forbidden_host_char(c)) return std::nullopt;
      h += lower(static_cast<char>(c));
    }
    if (h.empty()) return std::nullopt;
    u.host = h;
  }

  split_tail(rest, true);
  // Path: "\" counts as "/"; dot segments are resolved.
  std::vector<std::string> segments;
  if (!rest.empty()) {
    std::string p;
    for (char c : rest) p += (c == '\\') ? '/' : c;
    std::string_view pv(p);
    pv.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = pv.find('/', start);
      std::string_view seg = pv.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      bool last = slash == std::string_view::npos;
      if (is_double_dot(seg)) {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (is_single_dot(seg)) {
        if (last) segments.emplace_back();
      } else {
        std::string enc;
        for (unsigned char c : seg) {
          if (in_path_set(c))
            percent_encode_to(enc, c);
          else
            enc += static_cast<char>(c);
        }
        segments.push_back(enc);
      }
      if (last) break;
      start = slash + 1;
    }
  }
  u.path.clear();
  if (segments.empty()) u.path = "/";
  for (const auto& seg : segments) u.path += "/" + seg;
  return u;
}

std::string Url::path_and_query() const { return query ? path + "?" + *query : path; }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || password) {
      out += username;
      if (password) out += ":" + *password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path_and_query();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string form_escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (is_alpha(static_cast<char>(c)) || text::is_ascii_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
        c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      percent_encode_to(out, c);
  }
  return out;
}

std::string encode_form_body(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_escape(name);
    out += '=';
    out += form_escape(value);
  }
  return out;
}

FormPairs parse_form(std::string_view s) {
  FormPairs out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t amp = s.find('&', start);
    std::string_view part = s.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      std::string name(part.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
      std::replace(name.begin(), name.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
      out.emplace_back(text::utf8_lossy(percent_decode(name)), text::utf8_lossy(percent_decode(value)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace velko::youtube
