// The real Windows pickers and the OLE drop target, under Wine with an X display.
// They move the shared pointer, so they run alone.
#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/drop_target.hpp"
#include "support/gate.hpp"

namespace velko::platform {
namespace {

// Hands every message to the default procedure; the window exists only to own dialogs and receive
// drops.
LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// A visible window of the test's own class (OLE passes over STATIC controls).
struct TestWindow {
  TestWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelkoTestWindow";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, L"VelkoTestWindow", L"Velko test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                           300, nullptr, nullptr, wc.hInstance, nullptr);
    // Draining messages lets the new window finish being shown before a test uses it.
    pump();
  }
  ~TestWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
  // Twenty rounds of draining the queue, each followed by 10 ms of sleep, take about 200 ms.
  static void pump() {
    MSG msg;
    for (int i = 0; i < 20; ++i) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(10);
    }
  }
  HWND hwnd = nullptr;
};

// Finds the dialog by its title, notes its owner and answers it; after 20 s it
// closes every dialog of the process so that a missing dialog fails instead of hanging.
class DialogWatcher {
 public:
  // The thread starts in the initialiser list. thread_ is declared after title_ and file_name_, so
  // both strings exist before run() reads them.
  DialogWatcher(std::wstring title, std::wstring file_name)
      : title_(std::move(title)), file_name_(std::move(file_name)), thread_([this] { run(); }) {}
  // Joining makes each test wait for the watcher to finish. That happens once the dialog has been
  // answered, or after its roughly 20 s of polling.
  ~DialogWatcher() { thread_.join(); }
  std::atomic<HWND> owner{nullptr};
  std::atomic<bool> found{false};

 private:
  // Stores the first visible Edit child and returns FALSE to stop the enumeration there.
  static BOOL CALLBACK find_edit(HWND h, LPARAM out) {
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    if (std::wcscmp(cls, L"Edit") == 0 && IsWindowVisible(h)) {
      *reinterpret_cast<HWND*>(out) = h;
      return FALSE;
    }
    return TRUE;
  }
  // Posts a close to each window of this process that has the standard dialog class, and returns
  // TRUE so every window is visited.
  static BOOL CALLBACK close_ours(HWND h, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    if (pid == GetCurrentProcessId() && std::wcscmp(cls, L"#32770") == 0) PostMessageW(h, WM_CLOSE, 0, 0);
    return TRUE;
  }
  void run() {
    // 400 polls 50 ms apart give the 20 s limit.
    for (int i = 0; i < 400; ++i) {
      if (HWND d = FindWindowW(nullptr, title_.c_str())) {
        found = true;
        // The owner is read before answering, while the dialog still exists.
        owner = GetWindow(d, GW_OWNER);
        Sleep(300);  // let the dialog finish filling itself
        // An empty file name means the dialog is cancelled; otherwise the name is typed into the
        // first visible edit field and OK is pressed.
        if (file_name_.empty()) {
          PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
        } else {
          HWND edit = nullptr;
          EnumChildWindows(d, find_edit, reinterpret_cast<LPARAM>(&edit));
          if (edit) SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file_name_.c_str()));
          PostMessageW(d, WM_COMMAND, IDOK, 0);
        }
        return;
      }
      Sleep(50);
    }
    EnumWindows(close_ours, 0);
  }
  std::wstring title_, file_name_;
  std::thread thread_;
};

const std::vector<FileFilter> kFilters = {{"Видео", {"mp4", "mkv"}}, {"Все файлы", {"*"}}};

TEST(WindowsDialogs, TheFilePickerIsOwnedAndCanBeCancelled) {
  TestWindow w;
  if (!w.hwnd) GTEST_SKIP() << "no display";
  auto dialogs = system_file_dialogs();
  DialogWatcher watcher(L"Добавить видео · отмена", L"");
  // Blocks until the watcher thread answers the dialog, and the result then reflects that answer.
  const DialogResult r = dialogs->open_files(
      {"Добавить видео · отмена", kFilters, std::filesystem::path(L"C:\\windows"), reinterpret_cast<NativeWindow>(w.hwnd)});
  EXPECT_TRUE(watcher.found);
  EXPECT_EQ(watcher.owner.load(), w.hwnd);
  EXPECT_EQ(r.kind, DialogResult::Kind::Cancelled) << r.message;
}

TEST(WindowsDialogs, TheFilePickerGivesTheChosenFiles) {
  TestWindow w;
  if (!w.hwnd) GTEST_SKIP() << "no display";
  auto dialogs = system_file_dialogs();
  DialogWatcher watcher(L"Добавить видео · выбор", L"win.ini");
  const DialogResult r = dialogs->open_files(
      {"Добавить видео · выбор", kFilters, std::filesystem::path(L"C:\\windows"), reinterpret_cast<NativeWindow>(w.hwnd)});
  ASSERT_EQ(r.kind, DialogResult::Kind::Chosen) << r.message;
  ASSERT_EQ(r.paths.size(), 1u);
  // win.ini is typed with C:\windows as the starting folder, and only its file name is compared.
  EXPECT_EQ(r.paths[0].filename().wstring(), L"win.ini");
}

TEST(WindowsDialogs, TheFolderPickerIsOwnedAndCanBeCancelled) {
  TestWindow w;
  if (!w.hwnd) GTEST_SKIP() << "no display";
  auto dialogs = system_file_dialogs();
  DialogWatcher watcher(L"Папка для экспорта · тест", L"");
  const DialogResult r = dialogs->pick_folder(
      {"Папка для экспорта · тест", std::filesystem::path(L"C:\\windows"), reinterpret_cast<NativeWindow>(w.hwnd)});
  EXPECT_TRUE(watcher.found);
  EXPECT_EQ(watcher.owner.load(), w.hwnd);
  EXPECT_EQ(r.kind, DialogResult::Kind::Cancelled) << r.message;
}

// --- OLE drag and drop from the test itself ---

class FileData final : public IDataObject {
 public:
  explicit FileData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Nothing is freed when the count reaches zero, because the object lives on the test's stack and
  // must outlive the drag.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack
  // Builds a CF_HDROP block: a DROPFILES header followed by the wide paths, each ending in a null,
  // plus one more null after the last. For paths "a" and "b" the list is "a\0b\0\0".
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
    if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    std::wstring list;
    for (const auto& p : paths_) list += p + L'\0';
    list += L'\0';
    const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* df = static_cast<DROPFILES*>(GlobalLock(g));
    // pFiles is the offset from the start of the block to the list, which begins right after the
    // header.
    df->pFiles = sizeof(DROPFILES);
    df->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(g);
    m->tymed = TYMED_HGLOBAL;
    m->hGlobal = g;
    // With no release object, the receiver owns the global memory and frees it through the
    // standard medium release.
    m->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Only a file list in global memory is offered; every other format is refused.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
    return (f && f->cfFormat == CF_HDROP && (f->tymed & TYMED_HGLOBAL)) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::vector<std::wstring> paths_;
  ULONG refs_ = 1;
};

// Drops after a few polls; records what the target reports as hovering meanwhile.
class Source final : public IDropSource {
 public:
  explicit Source(DropTarget& t) : target_(t) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDropSource) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts, because the source is not reference counted and lives on the test's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Each poll records what the target reports as hovering. The fourth poll returns a drop, so
  // polls 1 to 3 continue the drag.
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
    if (auto h = target_.hovered()) seen = *h;
    return ++polls >= 4 ? DRAGDROP_S_DROP : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

  int polls = 0;
  std::vector<std::filesystem::path> seen;

 private:
  DropTarget& target_;
};

TEST(WindowsDropTarget, NamesWhileHoveringThenTheDrop) {
  // OLE must be initialised on this thread before any drop target is registered or DoDragDrop is
  // called.
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    TestWindow w;
    if (!w.hwnd) {
      // GTEST_SKIP returns from the test, so OLE is uninitialised before it.
      OleUninitialize();
      GTEST_SKIP() << "no display";
    }
    int changes = 0;
    auto installed = install_drop_target(reinterpret_cast<NativeWindow>(w.hwnd), [&] { ++changes; });
    ASSERT_TRUE(installed) << installed.error();
    DropTarget& target = **installed;
    EXPECT_TRUE(target.reports_hover());
    TestWindow::pump();
    RECT rc;
    GetWindowRect(w.hwnd, &rc);
    // The cursor is put at the window's centre so that the drag starts over the target.
    SetCursorPos((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    TestWindow::pump();

    const std::vector<std::wstring> paths{L"C:\\Видео\\клип с пробелами.mp4", L"C:\\v\\«2».mkv"};
    const std::vector<std::filesystem::path> want(paths.begin(), paths.end());
    FileData data(paths);
    Source source(target);
    DWORD effect = 0;
    // Held in an optional so the guard covers only each DoDragDrop call: reset ends it after the
    // first drag, and emplace starts a new one for the second.
    std::optional<test::Watchdog> guard(std::in_place, std::chrono::seconds(60), "the first drag");
    const HRESULT hr = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    guard.reset();
    EXPECT_EQ(hr, DRAGDROP_S_DROP);
    // Copy and move were both offered, and the target is expected to choose copy.
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(source.seen, want) << "the names while hovering";
    EXPECT_FALSE(target.hovered());
    // take_dropped hands over the names once and then leaves the list empty, so a second call
    // returns nothing.
    EXPECT_EQ(target.take_dropped(), want);
    EXPECT_TRUE(target.take_dropped().empty()) << "taken once";
    EXPECT_GE(changes, 2);

    // While a blocking window is open the drop is refused.
    target.set_accepting(false);
    Source refused(target);
    effect = 0;
    guard.emplace(std::chrono::seconds(60), "the refused drag");
    DoDragDrop(&data, &refused, DROPEFFECT_COPY, &effect);
    guard.reset();
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_TRUE(target.take_dropped().empty());
  }
  OleUninitialize();
}

// Explorer's verbs give "velko.exe",0 as their icon: the program's first icon.
// The version block names the program.
TEST(ExecutableResources, VelkoExeHoldsItsIconAndVersion) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // The program is looked up next to the test binary, under the name given by
  // VELKO_EXE_FROM_TESTS.
  const std::filesystem::path exe = std::filesystem::path(self).parent_path() / VELKO_EXE_FROM_TESTS;
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe.string();

  // With index -1 and no output pointers, ExtractIconExW returns the number of icons, and exactly
  // one is expected.
  EXPECT_EQ(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u) << "icons in velko.exe";
  HICON large = nullptr, small = nullptr;
  // With index 0 and both pointers, the return counts the large and the small icon, so 2 means
  // both were extracted.
  ASSERT_EQ(ExtractIconExW(exe.c_str(), 0, &large, &small, 1), 2u);
  ASSERT_NE(large, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(large, &info));
  EXPECT_TRUE(info.fIcon);
  // GetIconInfo makes copies of the colour and mask bitmaps, and the caller deletes them along
  // with the icons.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(large);
  if (small) DestroyIcon(small);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version block";
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  void* value = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041904B0\\ProductName", &value, &len));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"Velko");
  VS_FIXEDFILEINFO* fixed = nullptr;
  // The root query returns the fixed version info, and its dwSignature must be the value defined
  // by the version resource format.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
}

}  // namespace
}  // namespace velko::platform
#endif
