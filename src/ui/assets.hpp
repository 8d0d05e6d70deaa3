#pragma once
// Files of the assets folder, embedded in the executable at build time.
#include <span>
#include <string_view>

namespace velko::assets {

// The bytes of the named file (e.g. "x.svg"); empty when there is none. A zero
// byte follows the data, so text files can be read as C strings.
std::span<const unsigned char> find(std::string_view name);

}  // namespace velko::assets
