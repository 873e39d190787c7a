// Top-level windows of the desktop, as the window guard walks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::platform {

struct TopLevelWindow {
    uint64_t id = 0;       // native window id; 0 is never a window
    bool visible = false;  // viewable, or shown as far as its owner knows (minimised)
    std::string title;     // UTF-8, cut to its first 511 characters
    int64_t pid = 0;       // owning process, 0 when unknown
};

class WindowList {
  public:
    virtual ~WindowList() = default;
    // Every top-level window now on the desktop, in stacking order.
    virtual std::vector<TopLevelWindow> windows() = 0;
};

// No display: no windows.
class EmptyWindowList : public WindowList {
  public:
    std::vector<TopLevelWindow> windows() override { return {}; }
};

}  // namespace tessaro::platform
