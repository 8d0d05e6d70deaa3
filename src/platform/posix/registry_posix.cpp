// This system has no registry and no Explorer.
#include "platform/registry.hpp"

namespace velko::platform::registry {

// available() is false, and every other call here answers kNoRegistry without touching anything.
bool available() { return false; }
int open_key(const std::u16string&) { return kNoRegistry; }
int delete_tree(const std::u16string&) { return kNoRegistry; }
int delete_key(const std::u16string&) { return kNoRegistry; }
ValueRead get_string_value(const std::u16string&, const std::optional<std::u16string>&) {
  return ValueRead{kNoRegistry, {}};
}
std::optional<WriteFailure> set_string_value(const std::u16string&, const std::optional<std::u16string>&,
                                             const std::u16string&) {
  // Every write fails, naming RegCreateKeyExW as the call with the kNoRegistry code.
  return WriteFailure{"RegCreateKeyExW", kNoRegistry};
}
// Nothing to notify, so this does nothing.
void notify_associations_changed() {}

}  // namespace velko::platform::registry
