// Message boxes and the save dialog over Qt, owned by one window. Use on the
// UI thread only: every call runs a modal loop.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/dialogs.h"

namespace tessaro::platform {

class QtDialogs : public Dialogs {
  public:
    explicit QtDialogs(QWidget* owner) : owner_(owner) {}

    void information(const std::string& text, const std::string& caption) override;
    void error(const std::string& text, const std::string& caption) override;
    bool question(const std::string& text, const std::string& caption) override;
    // Lists the entries as their descriptions (with the patterns in brackets
    // where an entry has them), asks nothing about overwriting and adds no
    // extension: the caller does both.
    SaveDialogResult save(const SaveDialogRequest& request) override;
    // Object names: "password-dialog", its fields "password" and
    // "password-confirm", its buttons "ok" and "cancel".
    bool password(const PasswordRequest& request, const PasswordTaker& take) override;

  private:
    // The owner may close while a dialog is up; the box then has no parent.
    QPointer<QWidget> owner_;
};

}  // namespace tessaro::platform
