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

namespace {

// The steps of parse_url, in the order it takes them.

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  return s;
}

// The scheme in lower case and what follows its ":"; nothing when the text does
// not begin with one.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size() && (is_alpha(s[i]) || text::is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  std::string scheme;
  for (std::size_t k = 0; k < i; ++k) scheme += lower(s[k]);
  return std::pair{std::move(scheme), s.substr(i + 1)};
}

// Takes the fragment, then the query, off the end of `rest`; the query is
// percent-encoded when `encode_query` is set.
void take_query_and_fragment(Url& u, std::string_view& rest, bool encode_query) {
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    std::string out;
    for (unsigned char c : rest.substr(q + 1)) {
      if (encode_query && in_query_set(c))
        percent_encode_to(out, c);
      else
        out += static_cast<char>(c);
    }
    u.query = out;
    rest = rest.substr(0, q);
  }
}

// Takes the authority (after the slashes) off the front of `rest`.
std::string_view take_authority(std::string_view& rest) {
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t end = rest.find_first_of("/\\?#");
  const std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return authority;
}

// Takes the user name and password before the last "@" into `u`; returns the
// host and port that follow.
std::string_view take_userinfo(Url& u, std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return authority;
  const std::string_view info = authority.substr(0, at);
  const std::size_t colon = info.find(':');
  u.username = std::string(info.substr(0, colon));
  if (colon != std::string_view::npos) u.password = std::string(info.substr(colon + 1));
  if (u.password && u.password->empty()) u.password.reset();
  return authority.substr(at + 1);
}

struct HostAndPort {
  std::string_view host;
  std::optional<std::string_view> port;
};

// Splits the host (an IPv6 literal in brackets, or up to the first ":") from the port.
std::optional<HostAndPort> split_host_and_port(std::string_view authority) {
  HostAndPort hp{authority, std::nullopt};
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hp.host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hp.port = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      hp.host = authority.substr(0, colon);
      hp.port = authority.substr(colon + 1);
    }
  }
  return hp;
}

// Decimal digits up to 65535; the scheme's default port is dropped. False when not a port.
bool parse_port(Url& u, std::optional<std::string_view> port_text) {
  if (!port_text || port_text->empty()) return true;
  std::uint32_t p = 0;
  for (char c : *port_text) {
    if (!text::is_ascii_digit(c)) return false;
    p = p * 10 + static_cast<std::uint32_t>(c - '0');
    if (p > 65535) return false;
  }
  if (p != default_port(u.scheme)) u.port = static_cast<std::uint16_t>(p);
  return true;
}

// Literal IPv6 addresses are kept as written, in lower case.
std::optional<std::string> parse_ipv6_literal(std::string_view host_text) {
  std::string h;
  for (char c : host_text) {
    if (!(text::is_ascii_digit(c) || hex_value(c) >= 0 || c == ':' || c == '.' || c == '[' || c == ']')) return std::nullopt;
    h += lower(c);
  }
  return h;
}

// A name: percent-decoded, an international one mapped to its ASCII form, in lower case.
std::optional<std::string> parse_domain(std::string_view host_text) {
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
  return h;
}

// "\" counts as "/"; dot segments are resolved and each segment percent-encoded.
std::string parse_path(std::string_view rest) {
  std::vector<std::string> segments;
  if (!rest.empty()) {
    std::string p;
    for (char c : rest) p += (c == '\\') ? '/' : c;
    std::string_view pv(p);
    pv.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = pv.find('/', start);
      const std::string_view seg =
          pv.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      const bool last = slash == std::string_view::npos;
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
  if (segments.empty()) return "/";
  std::string path;
  for (const auto& seg : segments) path += "/" + seg;
  return path;
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  const std::string s = clean_input(input);
  auto scheme = split_scheme(s);
  if (!scheme) return std::nullopt;
  Url u;
  u.scheme = std::move(scheme->first);
  std::string_view rest = scheme->second;

  if (!is_special(u.scheme)) {
    // Other schemes are kept opaque: only the scheme matters to the callers.
    take_query_and_fragment(u, rest, false);
    u.path = std::string(rest);
    return u;
  }

  const std::string_view authority = take_userinfo(u, take_authority(rest));
  const auto host_and_port = split_host_and_port(authority);
  if (!host_and_port || host_and_port->host.empty()) return std::nullopt;
  if (!parse_port(u, host_and_port->port)) return std::nullopt;
  u.host = host_and_port->host.front() == '[' ? parse_ipv6_literal(host_and_port->host)
                                              : parse_domain(host_and_port->host);
  if (!u.host) return std::nullopt;

  take_query_and_fragment(u, rest, true);
  u.path = parse_path(rest);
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
