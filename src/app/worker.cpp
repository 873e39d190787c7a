#include "app/worker.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

namespace tessaro::app {

void RunWhileHandlingEvents(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued: the loop may not be running yet; it quits once it does.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

}  // namespace tessaro::app
