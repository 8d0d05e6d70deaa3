#include <windows.h>

#include "common/text.hpp"
#include "platform/os.hpp"
#include "platform/thread.hpp"

namespace velko::platform {

namespace {

DWORD WINAPI thread_entry(LPVOID start) {
  detail::run_started_thread(start);
  return 0;
}

// Thread descriptions exist from Windows 10 1607 on; older systems lack the calls.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class F>
F kernel32_proc(const char* name) {
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  if (!k32) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(k32, name)));
}

}  // namespace

// A system thread, not a std::thread: mingw's winpthreads hands the record of
// a thread detached after its body ended to the next thread while the old
// thread's exit still works on it.
Status detail::start_system_thread(void* start) {
  HANDLE h = CreateThread(nullptr, 0, thread_entry, start, 0, nullptr);
  if (!h) return fail(os_error_text(static_cast<int>(GetLastError())));
  CloseHandle(h);
  return {};
}

void set_current_thread_name(std::string_view name) {
  static const auto set = kernel32_proc<SetDescription>("SetThreadDescription");
  if (!set) return;
  std::u16string w = text::utf8_to_utf16(name);
  set(GetCurrentThread(), reinterpret_cast<PCWSTR>(w.c_str()));
}

std::string current_thread_name() {
  static const auto get = kernel32_proc<GetDescription>("GetThreadDescription");
  if (!get) return {};
  PWSTR desc = nullptr;
  if (FAILED(get(GetCurrentThread(), &desc)) || !desc) return {};
  std::string out = text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(desc)));
  LocalFree(desc);
  return out;
}

}  // namespace velko::platform
