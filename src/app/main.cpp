// The window program: the main window, then the data module, whose start-up
// check may refuse to run; then the files it was started with, if any, and
// the event loop. The exit code is always 0.
#include <exception>

#include <QCoreApplication>
#include <QStringList>

#include "app/FormMain.h"
#include "app/application.h"
#include "app/worker.h"
#include "merge/ModExcel.h"
#include "merge/termination.h"
#include "platform/memory_trim.h"
#include "platform/x11_window_list.h"
#include "spreadsheet/formats/formats.h"

int main(int argc, char* argv[]) {
    using namespace tessaro;
    sheet::formats::pinTimeZone();
    app::TApplication application(argc, argv);
    merge::InstallSaveCleanupOnTermination();
    try {
        app::TMainForm MainForm;
        const std::unique_ptr<platform::WindowList> windows = platform::MakeSystemWindowList();
        platform::LinuxMemoryTrim trim;
        merge::TexMod exMod(MainForm.SystemClipboard(), *windows, trim, &MainForm);
        exMod.setWorkRunner(app::RunWhileHandlingEvents);
        MainForm.setDataModule(&exMod);
        exMod.DataModuleCreate();
        if (!MainForm.Refused()) {
            MainForm.show();
            // Files and folders given on the command line ("Open with").
            QStringList named = QCoreApplication::arguments();
            named.removeFirst();
            if (!named.isEmpty())
                MainForm.HandleNamedFiles(named);
            application.exec();
        }
    } catch (const std::exception& e) {
        app::ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        app::ShowException(QString());
    }
    return 0;
}
