#include <idn2.h>

#include <cstdlib>

#include "platform/idna.hpp"

namespace velko::platform {

std::optional<std::string> domain_to_ascii(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string in(utf8);
  char* out = nullptr;
  // UTS #46 processing without the transitional mappings, as browsers map URL hosts.
  if (idn2_to_ascii_8z(in.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK || !out) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

}  // namespace velko::platform
