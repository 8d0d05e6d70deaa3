#pragma once
// The part of the WHATWG URL rules the network code needs: parsing absolute
// URLs of the special schemes, and the application/x-www-form-urlencoded form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::youtube {

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> host;  // lower case, percent-decoded, international names in ASCII form
  std::optional<std::uint16_t> port;  // absent when it was the scheme's default
  std::string path;                   // percent-encoded, dot segments resolved
  std::optional<std::string> query;   // percent-encoded, without "?"
  std::optional<std::string> fragment;

  // Path and query as they go on the wire: the fragment never does.
  std::string path_and_query() const;
  std::string serialize() const;
};

// Nothing when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Names and values escaped, "=" inside a pair, "&" between pairs.
std::string encode_form_body(const FormPairs& pairs);
std::string form_escape(std::string_view s);
// "+" becomes a space and percent escapes are decoded; invalid UTF-8 becomes U+FFFD.
FormPairs parse_form(std::string_view s);
std::string percent_decode(std::string_view s);

}  // namespace velko::youtube
