// The window program: one main window, the event loop, exit code 0.
#include <exception>

#include "app/FormMain.h"
#include "app/application.h"

int main(int argc, char* argv[]) {
    tessaro::app::TApplication application(argc, argv);
    try {
        tessaro::app::TMainForm MainForm;
        // The data module comes here, after the main window, as its start-up
        // check may close the window before the loop runs.
        MainForm.show();
        application.exec();
    } catch (const std::exception& e) {
        tessaro::app::ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        tessaro::app::ShowException(QString());
    }
    return 0;
}
