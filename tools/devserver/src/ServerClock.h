#pragma once
// The server's clock for revisions and catalogue stamps, in milliseconds since
// 1970-01-01 UTC. It never goes backwards and never hands out the same stamp twice,
// so "changed after stamp S" is exact even for changes within one millisecond.

#include <cstdint>
#include <mutex>

namespace devserver {

class ServerClock {
public:
    // `floor` is the highest stamp already in use (read from the database at start).
    explicit ServerClock(std::int64_t floor = 0);

    // A new stamp: the wall clock, or one more than the last stamp when the wall
    // clock has not moved on (or went back).
    std::int64_t next();
    // The last stamp handed out (or the start time): every later change gets a
    // larger stamp.
    std::int64_t current() const;

    static std::int64_t wallMilliseconds();

private:
    mutable std::mutex mutex_;
    std::int64_t last_;
};

} // namespace devserver
