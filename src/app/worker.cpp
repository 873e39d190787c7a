#include "app/worker.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <atomic>
#include <exception>
#include <thread>

namespace tessaro::app {

void RunWhileHandlingEvents(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    // The worker only sets a flag and wakes this thread's dispatcher: neither
    // allocates, so the end of a run that ran out of memory is not lost (a
    // queued call back would need memory, and throw on the worker thread).
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) {
        work();
        return;
    }
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        dispatcher->wakeUp();
    });
    // A wake-up that comes before the wait is kept, so none is missed.
    while (!done.load(std::memory_order_acquire))
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

}  // namespace tessaro::app
