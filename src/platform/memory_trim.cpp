#include "platform/memory_trim.h"

#include <malloc.h>

namespace tessaro::platform {

void LinuxMemoryTrim::trimSelf() { ::malloc_trim(0); }

void LinuxMemoryTrim::trimProcess(int64_t) {}

}  // namespace tessaro::platform
