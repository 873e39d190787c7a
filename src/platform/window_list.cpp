/*
 * Hands out a window list that always reports an empty desktop.
 */
#include "platform/window_list.h"

namespace tessaro::platform {

std::unique_ptr<WindowList> MakeSystemWindowList() { return std::make_unique<EmptyWindowList>(); }

}  // namespace tessaro::platform
