#pragma once
// The system's IDNA mapping of international domain names.
#include <optional>
#include <string>
#include <string_view>

namespace velko::platform {

// The ASCII form of a domain name given in UTF-8 (mapped, normalised and
// Punycode-encoded label by label), or nothing when the name does not map.
std::optional<std::string> domain_to_ascii(std::string_view utf8);

}  // namespace velko::platform
