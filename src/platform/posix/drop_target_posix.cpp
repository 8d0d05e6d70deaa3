#include "platform/drop_target.hpp"

namespace velko::platform {

namespace {

// SDL delivers the dropped files itself; X11 drags bring no names before the drop.
class InertDropTarget : public DropTarget {
 public:
  std::optional<std::vector<std::filesystem::path>> hovered() const override { return std::nullopt; }
  std::vector<std::filesystem::path> take_dropped() override { return {}; }
  void set_accepting(bool) override {}
  bool reports_hover() const override { return false; }
};

}  // namespace

Result<std::unique_ptr<DropTarget>> install_drop_target(NativeWindow, std::function<void()>) {
  return std::unique_ptr<DropTarget>(std::make_unique<InertDropTarget>());
}

}  // namespace velko::platform
