#pragma once
// The user's approximate position, asked of the maker's web site at most once per run
// and at most once an hour across runs; between lookups the last answer is kept in
// the settings store ("location_time", "location_lat", "location_lon"). It only
// orders maps by distance, so every failure is silent and leaves (0, 0) or the last
// known position.

#include <cstdint>
#include <functional>

namespace velm {

// Longitude, then latitude, in degrees.
struct LocationPair {
    double longitude = 0;
    double latitude = 0;
};

// One program run's view of the location: the cached pair and whether the lookup
// has been made. The clock gives the current time in seconds since 1970 UTC.
class CVelmUserLocation {
public:
    using Clock = std::function<std::int64_t()>;

    explicit CVelmUserLocation(Clock clock = {});

    // The cached pair; on the first call of a run, the stored answer when it is less
    // than an hour old, else the web site's answer (stored when it arrives).
    LocationPair Get();

    static constexpr std::int64_t kLookupIntervalSeconds = 3600;

private:
    void Lookup();

    Clock m_clock;
    bool m_asked = false;
    LocationPair m_cached;
};

// The location of this program run (one CVelmUserLocation with the system clock).
// Called from the user-interface thread only; blocks while the lookup runs.
LocationPair GetApproximateUserLocation();

} // namespace velm
