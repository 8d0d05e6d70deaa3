#include "platform/window_frame.hpp"

namespace velko::platform {

// The window system is asked through SDL's own hit test here.
Status install_frame_subclass(void*) { return {}; }

}  // namespace velko::platform
