// Message boxes and the save dialog, behind one small interface so that tests
// can answer them. Texts are UTF-8; an empty caption is shown as empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::platform {

struct SaveDialogRequest {
    // Filter entries as the dialog lists them (description and pattern).
    struct Entry {
        std::string description;
        std::string pattern;
    };
    std::vector<Entry> entries;
    int filterIndex = 1;      // 1-based entry selected when the dialog opens
    std::string initialName;  // file name offered, may be empty
};

struct SaveDialogResult {
    bool accepted = false;
    std::string fileName;  // full path the user chose, as typed (no extension added)
    int filterIndex = 0;   // 1-based entry the user confirmed
};

// A password asked for in a modal dialog: `text` above a field that shows
// no characters; with a `confirmLabel`, a second such field under it, for a
// new password typed twice.
struct PasswordRequest {
    std::string text;
    std::string confirmLabel;  // empty: one field
};
// Given what was typed (UTF-8; `second` empty without a confirm field). The
// views last only the call: the dialog wipes its copies and clears its
// fields right after.
using PasswordTaker = std::function<void(std::string_view first, std::string_view second)>;

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Information box with one OK button; returns when it is closed.
    virtual void information(const std::string& text, const std::string& caption) = 0;
    // Error box with one OK button.
    virtual void error(const std::string& text, const std::string& caption) = 0;
    // Yes / No question; true for Yes.
    virtual bool question(const std::string& text, const std::string& caption) = 0;
    // Modal save dialog; it never asks about overwriting itself.
    virtual SaveDialogResult save(const SaveDialogRequest& request) = 0;
    // Modal password dialog with 확인 and 취소; false for 취소 (`take` is
    // not called then).
    virtual bool password(const PasswordRequest& request, const PasswordTaker& take) = 0;
};

}  // namespace tessaro::platform
