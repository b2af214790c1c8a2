#pragma once
// Waiting in widget tests for something that happens later on the event loop (a
// browser's answer, a task's end).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace velm::testing {

// Handles events until `condition` holds; false after the time-out.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // deleteLater is not honoured by processEvents outside an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// Handles every event posted before this call: whatever a queued call or notice
// was going to do has been done when it returns true.
inline bool handlePostedEvents(int timeoutMs = 30000)
{
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return waitUntil([&reached] { return reached; }, timeoutMs);
}

} // namespace velm::testing
