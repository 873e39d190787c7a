// The desktop clipboard as the engine sees it, over QClipboard. Use on the UI
// thread only.
#pragma once

#include "platform/system_clipboard.h"

namespace tessaro::platform {

class QtSystemClipboard : public SystemClipboard {
  public:
    // Puts the text on the clipboard as text/plain.
    void setText(const std::string& utf8) override;
    // True when the clipboard offers text in any plain-text form; false when
    // it holds none or cannot be asked.
    bool hasText() const override;
    void clear() override;
    // Offers text/plain that is made only when a program asks for it: the
    // text of a large block is big and seldom pasted anywhere else.
    void offerText(std::function<std::string()> render) override;
    // Forgets an offer that was not taken up yet (its block is gone).
    void dropOffer() override;
};

}  // namespace tessaro::platform
