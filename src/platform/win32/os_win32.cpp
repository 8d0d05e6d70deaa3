/*
 * Converts between UTF-8 and the wide strings and paths Windows uses, and formats Windows error
 * codes as text. It also finds the running executable, reads environment variables, tests for
 * regular files, counts processors and fills buffers with random bytes.
 */
#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "common/text.hpp"
#include "platform/os.hpp"

namespace velko::platform {

OsString to_os(std::string_view utf8) {
  // Empty input returns empty without calling the converter.
  if (utf8.empty()) return {};
  const std::u16string w = text::utf8_to_utf16(utf8);
  return OsString(w.begin(), w.end());
}

std::string from_os(const OsString& s) {
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(to_os(utf8)); }
std::string path_to_utf8(const std::filesystem::path& p) { return from_os(p.native()); }

// Produces "<message> (os error N)". Trailing CR, LF and spaces are trimmed, and "Error" stands in
// when the system has no message.
std::string os_error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring msg;
  if (n && buf) msg.assign(buf, n);
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
  std::string text = msg.empty() ? "Error" : from_os(msg);
  return text + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return static_cast<int>(GetLastError()); }

std::optional<std::filesystem::path> current_exe() {
  std::wstring buf(MAX_PATH, L'\0');
  // A result that fills the buffer means truncation, so the buffer doubles from MAX_PATH: 260,
  // 520, and so on up to 33280. If it is still truncated at 33280, the lookup gives up.
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// A missing variable gives nullopt; a variable that exists but is empty gives an empty string. The
// first call returns the size needed including the terminator, and the second returns the length
// without it when it fits.
std::optional<OsString> env_var(std::string_view name) {
  const OsString wname = to_os(name);
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return OsString();
  }
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  buf.resize(got < n ? got : n - 1);
  return buf;
}

bool is_regular_file(const std::filesystem::path& p) {
  // Opening the path follows links to their target.
  HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A missing path, or one that cannot be opened, gives false. Access 0 allows reading attributes,
  // and backup semantics allow directories to be opened.
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return ok;
}

unsigned logical_processors() {
  // Counts across all processor groups; a failed count of 0 becomes 1, so callers always get at
  // least one.
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n ? static_cast<unsigned>(n) : 1;
}

bool fill_random(std::span<std::uint8_t> out) {
  // ProcessPrng is the system's own generator; older systems and Wine lack it.
  using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);
  // Looked up once. The library stays loaded, so the pointer remains valid.
  static ProcessPrngFn prng = [] {
    HMODULE m = LoadLibraryW(L"bcryptprimitives.dll");
    return m ? reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(m, "ProcessPrng"))) : nullptr;
  }();
  if (prng && prng(out.data(), out.size())) return true;
  std::size_t done = 0;
  while (done < out.size()) {
    // BCryptGenRandom takes a ULONG length, so large buffers are filled in pieces of at most 2^30
    // bytes.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += chunk;
  }
  return true;
}

}  // namespace velko::platform
