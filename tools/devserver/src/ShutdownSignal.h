#pragma once
// Tells long-running handlers (the stall test endpoints) that the server is stopping,
// so that they return at once instead of holding the shutdown up.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devserver {

class ShutdownSignal {
public:
    void request();
    // Waits up to `duration`; true when the shutdown was requested meanwhile.
    bool waitFor(std::chrono::milliseconds duration);

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool requested_ = false;
};

} // namespace devserver
