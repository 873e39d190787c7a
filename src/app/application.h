// The application object: an exception that escapes an event handler is
// shown in a message box (the internal-error sentence with its message as
// the detail), and the event loop goes on.
#pragma once

#include <QApplication>

namespace tessaro::app {

class TApplication : public QApplication {
    Q_OBJECT
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Loads Qt's Korean translations (qtbase_ko) into `app`; false when the
// machine has none.
bool InstallKoreanQtTexts(QCoreApplication& app);

// A message box with `message` (which may be empty), owned by the active window.
void ShowException(const QString& message);

}  // namespace tessaro::app
