#pragma once
// Files dragged over and dropped on the main window. On Windows an OLE drop
// target on the window reports the names while they hover and takes the drop;
// elsewhere the window system gives only the drop (through SDL), and no names.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "platform/dialogs.hpp"

namespace velko::platform {

class DropTarget {
 public:
  virtual ~DropTarget() = default;
  // The files being dragged over the window, in drag order; nothing while no
  // drag hovers (or the drag carries no files).
  virtual std::optional<std::vector<std::filesystem::path>> hovered() const = 0;
  // Files dropped since the last call, in drop order.
  virtual std::vector<std::filesystem::path> take_dropped() = 0;
  // While false a drag shows the no-drop cursor and a drop is ignored.
  virtual void set_accepting(bool accepting) = 0;
  // False where the system gives no names while files hover.
  virtual bool reports_hover() const = 0;
};

// Registers the window (an HWND on Windows) as a drop target for files.
// `changed` is called on the window's thread whenever the hover state changes or
// files were dropped, so that the frame loop wakes and draws. Elsewhere an inert
// target is returned.
Result<std::unique_ptr<DropTarget>> install_drop_target(NativeWindow window, std::function<void()> changed);

}  // namespace velko::platform
