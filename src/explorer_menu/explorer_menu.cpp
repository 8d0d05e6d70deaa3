/*
 * Builds the registry entries for the Explorer verb from the executable path and the extension
 * list, and drives registration, removal and state checks through the platform registry wrappers.
 * register_explorer deletes legacy and current verb keys, writes every expected value, notifies
 * the shell and then confirms the result with explorer_state. explorer_state compares key
 * existence and value data against expected_entries and legacy_keys and checks that certain values
 * are absent. Registry errors become Failure messages built by registry_error, while the two
 * not-found codes mean absence.
 */
#include "explorer_menu/explorer_menu.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/registry.hpp"

namespace velko::explorer_menu {

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

// Registry results treated as the key or value not existing; every other nonzero code is reported
// as a failure.
constexpr int kNotFound = 2, kPathNotFound = 3;
constexpr std::string_view kAssoc = "Software\\Classes\\SystemFileAssociations";

std::u16string u16(std::string_view utf8) { return text::utf8_to_utf16(utf8); }
std::u16string with_nul(std::u16string s) {
  s.push_back(u'\0');
  return s;
}

// On Windows the path's native string is already UTF-16 and is copied unit by unit; elsewhere its
// native UTF-8 is converted.
std::u16string exe_units(const fs::path& exe) {
#ifdef _WIN32
  const auto& n = exe.native();
  return std::u16string(n.begin(), n.end());
#else
  return u16(exe.native());
#endif
}

// Any of these values on a verb key makes explorer_state report NeedsRepair; register_explorer
// clears them by deleting each verb key before writing.
constexpr std::array<std::string_view, 4> kVerbMustBeAbsent = {"LegacyDisable", "Extended", "ProgrammaticAccessOnly",
                                                                "ExplorerCommandHandler"};

}  // namespace

std::string_view state_text(IntegrationState s) {
  switch (s) {
    case IntegrationState::Disabled:
      return "Disabled";
    case IntegrationState::Enabled:
      return "Enabled";
    case IntegrationState::NeedsRepair:
      return "NeedsRepair";
  }
  // Reached only for a value outside the three enumerators, which the uint8_t enum can hold.
  return "NeedsRepair";
}

std::string verb_key_path(std::string_view ext) { return fmt::format("{}\\.{}\\shell\\{}", kAssoc, ext, "Velko.EditVideo"); }
std::string command_key_path(std::string_view verb_key) { return fmt::format("{}\\{}", verb_key, "command"); }

std::vector<RegistryEntry> expected_entries(const fs::path& exe) {
  const std::u16string e = exe_units(exe);
  std::vector<RegistryEntry> out;
  // 23 extensions times the verb key and its command key.
  out.reserve(46);
  for (std::string_view ext : kVideoExtensions) {
    RegistryEntry verb{verb_key_path(ext), {}};
    // Data is stored with its terminating NUL so it compares equal to what read_string_value
    // returns.
    verb.values.push_back({std::nullopt, with_nul(u"Редактировать в Velko")});
    verb.values.push_back({u"Icon", with_nul(u"\"" + e + u"\",0")});
    verb.values.push_back({u"NeverDefault", with_nul(u"")});
    verb.values.push_back({u"MultiSelectModel", with_nul(u"Document")});
    RegistryEntry cmd{command_key_path(verb.key), {}};
    cmd.values.push_back({std::nullopt, with_nul(u"\"" + e + u"\" --import \"%1\"")});
    out.push_back(std::move(verb));
    out.push_back(std::move(cmd));
  }
  return out;
}

std::vector<std::string> legacy_keys() {
  std::vector<std::string> out;
  // Two fixed keys, Velko.Open and Velko.QuickTrim for 24 types ("video" plus each extension),
  // then the CLSID key and its subkey: 2 + 48 + 2 = 52.
  out.reserve(52);
  out.push_back(fmt::format("{}\\*\\shell\\{}", "Software\\Classes", "Velko.Join"));
  out.push_back("Software\\Classes\\AllFileSystemObjects\\shellex\\ContextMenuHandlers\\Velko");
  std::vector<std::string> types{"video"};
  for (std::string_view ext : kVideoExtensions) types.push_back("." + std::string(ext));
  for (const std::string& t : types) {
    out.push_back(fmt::format("{}\\{}\\shell\\{}", kAssoc, t, "Velko.Open"));
    out.push_back(fmt::format("{}\\{}\\shell\\{}", kAssoc, t, "Velko.QuickTrim"));
  }
  const std::string clsid = fmt::format("{}\\CLSID\\{}", "Software\\Classes", "{2376C0F4-E832-4B1C-A80A-62AB18ACB6DA}");
  out.push_back(clsid);
  out.push_back(fmt::format("{}\\InprocServer32", clsid));
  return out;
}

bool has_video_extension(const fs::path& path) {
  const fs::path name = path.filename();
  const platform::OsString& n = name.native();
  const auto dot = n.rfind(static_cast<platform::OsString::value_type>('.'));
  // dot == 0 is a name such as ".mp4", which has no extension.
  if (dot == platform::OsString::npos || dot == 0) return false;
  const platform::OsString ext_os = n.substr(dot + 1);
  // Only valid text can match.
  const std::string ext = platform::from_os(ext_os);
  // An extension that does not convert back to the same OS string was not valid text and cannot
  // equal any listed extension.
  if (platform::to_os(ext) != ext_os) return false;
  for (std::string_view v : kVideoExtensions) {
    if (v.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < v.size() && same; ++i) {
      char c = ext[i];
      // Lower-cases ASCII only; the listed extensions are lower case, so "Clip.MP4" matches "mp4".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      same = c == v[i];
    }
    if (same) return true;
  }
  return false;
}

std::string video_extension_list() {
  std::string s;
  for (std::string_view v : kVideoExtensions) {
    if (!s.empty()) s += ", ";
    s += v;
  }
  return s;
}

std::string registry_error(std::string_view function, std::string_view key, int code) {
  return fmt::format("{}: {}: {} (код {})", function, key, platform::os_error_text(code), code);
}

Result<bool> open_key(std::string_view key) {
  const int r = reg::open_key(u16(key));
  if (r == 0) return true;
  if (r == kNotFound || r == kPathNotFound) return false;
  return fail(registry_error("RegOpenKeyExW", key, r));
}

Status delete_key(std::string_view key) {
  const std::u16string k = u16(key);
  // The tree is emptied first, then the key itself is removed; both not-found codes pass, so
  // deleting an absent key succeeds.
  int r = reg::delete_tree(k);
  if (r != 0 && r != kNotFound && r != kPathNotFound) return fail(registry_error("RegDeleteTreeW", key, r));
  r = reg::delete_key(k);
  if (r != 0 && r != kNotFound && r != kPathNotFound) return fail(registry_error("RegDeleteKeyW", key, r));
  return {};
}

Result<std::optional<std::u16string>> read_string_value(std::string_view key,
                                                        const std::optional<std::u16string>& name) {
  const reg::ValueRead v = reg::get_string_value(u16(key), name);
  if (v.code == kNotFound || v.code == kPathNotFound) return std::optional<std::u16string>();
  if (v.code != 0) return fail(registry_error("RegGetValueW", key, v.code));
  // An odd byte count is rejected here because decode_utf16le would silently drop the last byte.
  if (v.bytes.size() % 2 != 0) return fail(fmt::format("значение {}: нечётная длина UTF-16", key));
  return std::optional<std::u16string>(decode_utf16le(v.bytes));
}

Result<fs::path> current_exe_path() {
  auto exe = platform::current_exe();
  if (!exe) return fail("не удалось определить путь velko.exe: " + platform::os_error_text(platform::last_os_error()));
  return *exe;
}

Status register_explorer() {
  if (!reg::available()) return fail(std::string(kNoExplorer));
  auto exe = current_exe_path();
  if (!exe) return exe.failure();
  if (!platform::is_regular_file(*exe))
    return fail(fmt::format("не найден {} — переустановите Velko или соберите проект командой {}",
                            platform::path_to_utf8(*exe), kBuildCommand));
  // Once deletion has started the registry may already be changed, so every failure path still
  // sends the change notification.
  auto notify_and = [](Failure f) {
    reg::notify_associations_changed();
    return Status(std::move(f));
  };
  // Old and current verb keys are removed before writing so no value from an earlier registration,
  // such as those in kVerbMustBeAbsent, survives.
  for (const std::string& k : legacy_keys())
    if (Status st = delete_key(k); !st) return notify_and(st.failure());
  for (std::string_view ext : kVideoExtensions)
    if (Status st = delete_key(verb_key_path(ext)); !st) return notify_and(st.failure());
  for (const RegistryEntry& e : expected_entries(*exe)) {
    for (const RegistryValue& v : e.values) {
      if (auto f = reg::set_string_value(u16(e.key), v.name, v.data))
        return notify_and(fail(registry_error(f->function, e.key, f->code)));
    }
  }
  reg::notify_associations_changed();
  // Success is confirmed by reading everything back; anything other than Enabled is a failure.
  auto state = explorer_state(*exe);
  if (!state) return state.failure();
  if (*state == IntegrationState::Enabled) return {};
  return fail(fmt::format("не удалось подтвердить записи по окончании регистрации: {}", state_text(*state)));
}

Status unregister_explorer() {
  if (!reg::available()) return fail(std::string(kNoExplorer));
  std::vector<std::string> keys = legacy_keys();
  for (std::string_view ext : kVideoExtensions) keys.push_back(verb_key_path(ext));
  std::string errors;
  // Failures do not stop the loop, so every other key is still removed; messages are joined with
  // "; ".
  for (const std::string& k : keys) {
    if (Status st = delete_key(k); !st) {
      if (!errors.empty()) errors += "; ";
      errors += st.error();
    }
  }
  reg::notify_associations_changed();
  if (!errors.empty()) return fail(errors);
  return {};
}

Result<IntegrationState> explorer_state(const fs::path& exe) {
  if (!reg::available()) return fail(std::string(kNoExplorer));
  // any_key: an expected or legacy key exists; set_equal: every expected value read back equal;
  // legacy_present: an older key remains.
  bool any_key = false, set_equal = true, legacy_present = false;
  for (const RegistryEntry& e : expected_entries(exe)) {
    auto exists = open_key(e.key);
    if (!exists) return exists.failure();
    if (*exists) any_key = true;
    for (const RegistryValue& v : e.values) {
      // After the first mismatch values are no longer read, but every key's existence is still
      // checked, so open_key failures are still returned.
      if (!set_equal) break;
      auto got = read_string_value(e.key, v.name);
      // A failed read counts as a mismatch rather than an error.
      if (!got || !got->has_value() || **got != v.data) set_equal = false;
    }
  }
  for (const std::string& k : legacy_keys()) {
    auto exists = open_key(k);
    if (!exists) return exists.failure();
    if (*exists) any_key = legacy_present = true;
  }
  // No key at all is Disabled, even if the executable is missing.
  if (!any_key) return IntegrationState::Disabled;
  if (!set_equal || legacy_present || !platform::is_regular_file(exe)) return IntegrationState::NeedsRepair;
  auto absent = [](std::string_view key, std::string_view name) {
    auto got = read_string_value(key, u16(name));
    // A read failure counts as present, giving NeedsRepair.
    return got && !got->has_value();
  };
  for (std::string_view ext : kVideoExtensions) {
    const std::string verb = verb_key_path(ext);
    for (std::string_view n : kVerbMustBeAbsent)
      if (!absent(verb, n)) return IntegrationState::NeedsRepair;
    if (!absent(command_key_path(verb), "DelegateExecute")) return IntegrationState::NeedsRepair;
  }
  return IntegrationState::Enabled;
}

}  // namespace velko::explorer_menu
