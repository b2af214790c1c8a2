/*
 * Hands out strictly rising millisecond stamps under one mutex: it starts at the larger of the
 * floor and the wall clock, and each next() call moves past the last stamp.
 */
#include "ServerClock.h"

#include <algorithm>
#include <chrono>

namespace devserver {

ServerClock::ServerClock(std::int64_t floor)
    : last_(std::max(floor, wallMilliseconds()))
{
}

std::int64_t ServerClock::next()
{
    std::lock_guard lock(mutex_);
    last_ = std::max(wallMilliseconds(), last_ + 1);
    return last_;
}

std::int64_t ServerClock::current() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

std::int64_t ServerClock::wallMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace devserver
