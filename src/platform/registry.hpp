#pragma once
// The few registry calls the Explorer verb needs, all under HKEY_CURRENT_USER.
// Every call returns the Windows error code (0: success); elsewhere there is
// no registry and every call fails with kNoRegistry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velko::platform::registry {

inline constexpr int kNoRegistry = 120;  // ERROR_CALL_NOT_IMPLEMENTED
bool available();

// RegOpenKeyExW(KEY_READ); the key is closed at once.
int open_key(const std::u16string& key);
int delete_tree(const std::u16string& key);  // RegDeleteTreeW
int delete_key(const std::u16string& key);   // RegDeleteKeyW

struct ValueRead {
  int code = 0;
  std::vector<std::uint8_t> bytes;
};
// RegGetValueW restricted to REG_SZ: the size, then the data.
ValueRead get_string_value(const std::u16string& key, const std::optional<std::u16string>& name);

struct WriteFailure {
  const char* function;  // "RegCreateKeyExW" or "RegSetValueExW"
  int code;
};
// Creates or opens the key for writing and stores a REG_SZ value (data with its NUL).
std::optional<WriteFailure> set_string_value(const std::u16string& key, const std::optional<std::u16string>& name,
                                             const std::u16string& data_with_nul);

// Tells the shell that file associations changed.
void notify_associations_changed();

}  // namespace velko::platform::registry
