// Runs engine work on a worker thread while this thread keeps handling
// events, so opening a large file does not freeze the window. One piece of
// work at a time; it must not touch widgets or the clipboard.
#pragma once

#include <functional>

namespace tessaro::app {

// Returns when `work` is done; an exception it throws is thrown here.
void RunWhileHandlingEvents(const std::function<void()>& work);

}  // namespace tessaro::app
