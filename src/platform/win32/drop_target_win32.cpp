/*
 * Lets a window accept files dragged from the shell through OLE drag and drop. install_drop_target
 * starts OLE on the calling thread and registers an OleTarget for the window. OLE then calls that
 * target as a drag enters, moves, leaves or drops; it records the hovered paths, appends dropped
 * ones, and runs the changed callback on enter, leave and drop. Win32DropTarget is the owner
 * handed back: it reads the hovered paths, drains the dropped ones and switches acceptance. When
 * destroyed, it revokes the registration, releases its reference and ends OLE, in that order.
 */
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <atomic>

#include "platform/drop_target.hpp"
#include "platform/win32/com_ptr.hpp"

namespace velko::platform {

namespace {

using Paths = std::vector<std::filesystem::path>;

// The file paths of a drag's CF_HDROP data, in order; nothing when it has none.
std::optional<Paths> hdrop_paths(IDataObject* data) {
  if (!data) return std::nullopt;
  FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  // Data offered without CF_HDROP in global memory gives nothing.
  if (FAILED(data->GetData(&fmt, &medium))) return std::nullopt;
  std::optional<Paths> out;
  // If the memory cannot be locked, the result stays empty, but the medium is still released
  // below.
  if (HDROP drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    out.emplace();
    // Index 0xFFFFFFFF asks for the file count. With a null buffer, DragQueryFileW returns a
    // name's length without its NUL, so len + 1 leaves room for the terminator; got then trims the
    // string to what was copied.
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      const UINT len = DragQueryFileW(drop, i, nullptr, 0);
      if (len == 0) continue;
      std::wstring name(len + 1, L'\0');
      const UINT got = DragQueryFileW(drop, i, name.data(), len + 1);
      name.resize(got);
      // Names that come back empty are skipped, so the result can be an empty list; DragEnter and
      // Drop treat that like having no files.
      if (!name.empty()) out->emplace_back(std::move(name));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return out;
}

// The COM object OLE calls, on the window's thread.
class OleTarget final : public IDropTarget {
 public:
  explicit OleTarget(std::function<void()> changed) : changed_(std::move(changed)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is atomic and starts at 1, which is the reference of the code that creates the
  // object.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    // The object deletes itself when the last reference goes, so nothing may touch it after that.
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    hovered_ = hdrop_paths(data);
    // Data with no files, or with only empty names, counts as no files, so choose refuses the
    // drag.
    if (hovered_ && hovered_->empty()) hovered_.reset();
    *effect = choose(*effect);
    notify();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = choose(*effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    hovered_.reset();
    notify();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    // While not accepting, a drop ignores its data; otherwise the returned effect tells the source
    // whether the drop was taken.
    hovered_ = accepting_ ? hdrop_paths(data) : std::nullopt;
    *effect = (hovered_ && !hovered_->empty()) ? choose(*effect) : DROPEFFECT_NONE;
    if (*effect != DROPEFFECT_NONE)
      for (auto& p : *hovered_) dropped_.push_back(std::move(p));
    hovered_.reset();
    notify();
    return S_OK;
  }

  // These fields are read and written directly by Win32DropTarget, and no lock guards them.
  std::optional<Paths> hovered_;
  Paths dropped_;
  bool accepting_ = true;

 private:
  DWORD choose(DWORD allowed) const {
    if (!accepting_ || !hovered_) return DROPEFFECT_NONE;
    // The files are only read: a copy where the source allows it, else a link.
    if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
    if (allowed & DROPEFFECT_LINK) return DROPEFFECT_LINK;
    return DROPEFFECT_NONE;
  }
  void notify() {
    if (changed_) changed_();
  }

  std::atomic<ULONG> refs_{1};
  std::function<void()> changed_;
};

class Win32DropTarget : public DropTarget {
 public:
  Win32DropTarget(HWND hwnd, OleTarget* target) : hwnd_(hwnd), target_(target) {}
  // Revoking first stops OLE from calling the target before its reference is released. OLE is
  // ended last, which balances the OleInitialize in install_drop_target.
  ~Win32DropTarget() override {
    RevokeDragDrop(hwnd_);
    target_->Release();
    OleUninitialize();
  }

  std::optional<Paths> hovered() const override { return target_->hovered_; }
  // The exchange leaves dropped_ empty, so each dropped path is handed out once.
  Paths take_dropped() override { return std::exchange(target_->dropped_, {}); }
  void set_accepting(bool accepting) override { target_->accepting_ = accepting; }
  bool reports_hover() const override { return true; }

 private:
  HWND hwnd_;
  OleTarget* target_;
};

}  // namespace

Result<std::unique_ptr<DropTarget>> install_drop_target(NativeWindow window, std::function<void()> changed) {
  HWND hwnd = reinterpret_cast<HWND>(window);
  if (!hwnd) return fail("Перетаскивание файлов недоступно: нет окна.");
  // OLE drag and drop needs OLE on the window's thread, in a single-threaded apartment.
  const HRESULT ole = OleInitialize(nullptr);
  if (FAILED(ole)) return fail("Перетаскивание файлов недоступно. " + win32::hresult_text(ole));
  // The new target's single reference passes to the returned owner. If registration fails, it is
  // released here, which deletes it, and OLE is ended to balance the successful OleInitialize.
  auto* target = new OleTarget(std::move(changed));
  const HRESULT hr = RegisterDragDrop(hwnd, target);
  if (FAILED(hr)) {
    target->Release();
    OleUninitialize();
    return fail("Перетаскивание файлов недоступно. " + win32::hresult_text(hr));
  }
  return std::unique_ptr<DropTarget>(std::make_unique<Win32DropTarget>(hwnd, target));
}

}  // namespace velko::platform
