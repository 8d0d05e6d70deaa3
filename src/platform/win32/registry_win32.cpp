/*
 * Thin wrappers over the current user's registry hive. Each takes a key path relative to
 * HKEY_CURRENT_USER as UTF-16 text and reports the raw Win32 status code or a small result struct.
 * An absent value name becomes a null pointer, which selects the key's default value.
 */
#include <windows.h>
#include <shlobj.h>

#include "platform/registry.hpp"

namespace velko::platform::registry {

namespace {
// This reinterpret works because wchar_t and char16_t are both 16-bit units on Windows.
LPCWSTR W(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }
LPCWSTR W(const std::optional<std::u16string>& s) { return s ? W(*s) : nullptr; }
}  // namespace

bool available() { return true; }

// This only probes whether the key opens for reading. The handle is closed at once, and 0 means
// success.
int open_key(const std::u16string& key) {
  HKEY h = nullptr;
  const LSTATUS r = RegOpenKeyExW(HKEY_CURRENT_USER, W(key), 0, KEY_READ, &h);
  if (r == ERROR_SUCCESS) RegCloseKey(h);
  return static_cast<int>(r);
}

// delete_tree removes a key with all its subkeys and values. delete_key fails on a key that still
// has subkeys.
int delete_tree(const std::u16string& key) { return static_cast<int>(RegDeleteTreeW(HKEY_CURRENT_USER, W(key))); }
int delete_key(const std::u16string& key) { return static_cast<int>(RegDeleteKeyW(HKEY_CURRENT_USER, W(key))); }

ValueRead get_string_value(const std::u16string& key, const std::optional<std::u16string>& name) {
  ValueRead v;
  DWORD size = 0;
  // The first call passes no buffer and only learns the size in bytes, terminator included.
  LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, W(key), W(name), RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) {
    v.code = static_cast<int>(r);
    return v;
  }
  // A zero size returns empty bytes with the success code left as is.
  if (size == 0) return v;
  v.bytes.resize(size);
  r = RegGetValueW(HKEY_CURRENT_USER, W(key), W(name), RRF_RT_REG_SZ, nullptr, v.bytes.data(), &size);
  if (r != ERROR_SUCCESS) {
    v.code = static_cast<int>(r);
    v.bytes.clear();
    return v;
  }
  // The buffer is trimmed to the bytes actually written; "ab" gives 6 bytes with the terminator.
  v.bytes.resize(size);
  return v;
}

std::optional<WriteFailure> set_string_value(const std::u16string& key, const std::optional<std::u16string>& name,
                                             const std::u16string& data) {
  // RegCreateKeyExW opens the key if it exists and creates it otherwise.
  HKEY h = nullptr;
  LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, W(key), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h,
                              nullptr);
  if (r != ERROR_SUCCESS) return WriteFailure{"RegCreateKeyExW", static_cast<int>(r)};
  r = RegSetValueExW(h, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size() * 2));
  RegCloseKey(h);
  if (r != ERROR_SUCCESS) return WriteFailure{"RegSetValueExW", static_cast<int>(r)};
  return std::nullopt;
}

void notify_associations_changed() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr); }

}  // namespace velko::platform::registry
