// The desktop clipboard as the engine sees it, over QClipboard. Use on the UI
// thread only.
#pragma once

#include "spreadsheet/application.h"

namespace tessaro::platform {

class QtSystemClipboard : public tessaro::sheet::SystemClipboard {
  public:
    // Puts the text on the clipboard as text/plain.
    void setText(const std::string& utf8) override;
    // True when the clipboard offers text in any plain-text form; false when
    // it holds none or cannot be asked.
    bool hasText() const override;
    void clear() override;
};

}  // namespace tessaro::platform
