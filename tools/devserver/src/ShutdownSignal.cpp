/*
 * A latched flag behind a mutex and condition variable: request() sets it and wakes every waiter,
 * and a waiter that arrives afterwards gets true at once.
 */
#include "ShutdownSignal.h"

namespace devserver {

void ShutdownSignal::request()
{
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    condition_.notify_all();
}

bool ShutdownSignal::waitFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, duration, [this] { return requested_; });
}

} // namespace devserver
