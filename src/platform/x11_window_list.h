// The desktop's window list over X11. Apart from window_list.h so that what
// needs only the interface (the command line, the engine) links no X library.
#pragma once

#include <memory>

#include "platform/window_list.h"

namespace tessaro::platform {

// The X11 list of the display named by DISPLAY; an empty list where there is
// no X display.
std::unique_ptr<WindowList> MakeSystemWindowList();

}  // namespace tessaro::platform
