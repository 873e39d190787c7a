// The system clipboard as the engine sees it: Copy puts the block's text
// there. The window hands a QClipboard-backed one (clipboard_qt.h); tests and
// the command line use MemoryClipboard.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tessaro::platform {

class SystemClipboard {
  public:
    virtual ~SystemClipboard() = default;
    virtual void setText(const std::string& utf8) = 0;
    virtual bool hasText() const = 0;
    virtual void clear() = 0;
    // Offers text that is made only when someone reads it: the text of a
    // block of a million rows is large and is rarely read. The default makes
    // it at once. A clipboard that keeps `render` must drop it at dropOffer.
    virtual void offerText(std::function<std::string()> render) { setText(render()); }
    // The offered text can no longer be made (its workbook closed): forget
    // it if it is still offered and was not made yet.
    virtual void dropOffer() {}
};

class MemoryClipboard : public SystemClipboard {
  public:
    void setText(const std::string& utf8) override {
        text_ = utf8;
        render_ = nullptr;
        has_ = true;
    }
    bool hasText() const override { return has_; }
    void clear() override {
        text_.clear();
        render_ = nullptr;
        has_ = false;
    }
    void offerText(std::function<std::string()> render) override {
        text_.clear();
        render_ = std::move(render);
        has_ = true;
    }
    void dropOffer() override {
        if (render_)
            clear();
    }
    const std::string& text() const {
        if (render_) {
            text_ = render_();
            render_ = nullptr;
        }
        return text_;
    }

  private:
    mutable std::string text_;
    mutable std::function<std::string()> render_;
    bool has_ = false;
};

}  // namespace tessaro::platform
