#pragma once
// The places worker of a document: searches the places around the part of the map the
// user looks at, on its own thread. Only the newest pending request is served; earlier
// searches are reused when they cover the asked area, and a search that finds few
// places is widened by doubling its radius up to the map's maximum radius. Every
// finished or reused search is handed to the main window (`PlacesArrived`). A failed
// search is not kept: the next request asks the service again (its message is shown
// once for a run of equal failures). Radii are limited to what the service accepts.

#include "overlays/places/Place.h"

#include <functional>
#include <memory>
#include <vector>

namespace velm {

class UserPrompt;

class CVelmPlacesThread {
public:
    // Posts a finished or reused search to the main window; called on the worker thread.
    using ArrivalPoster = std::function<void(PlaceRequestPtr)>;

    CVelmPlacesThread();
    // Quits the thread (see Quit).
    ~CVelmPlacesThread();
    CVelmPlacesThread(const CVelmPlacesThread &) = delete;
    CVelmPlacesThread &operator=(const CVelmPlacesThread &) = delete;

    // The main window to notify, the map's maximum search radius (metres, limited by
    // searchRadiusFor) and centre.
    void setTarget(ArrivalPoster poster);
    void setMapArea(long maxRadius, double centreLon, double centreLat);
    // Where search failures are shown; messages are dropped without one.
    void setPrompt(UserPrompt *prompt);

    // Stores the pending request (replacing one not served yet; its radius limited by
    // searchRadiusFor) and wakes the worker, which is started on the first request.
    void Post(double lon, double lat, long radius);

    // The searches made so far.
    long searchCount() const;
    // The completed searches in the order they were made.
    std::vector<PlaceRequestPtr> completedRequests() const;
    // Takes a place out of every completed search.
    void RemovePlace(const std::string &placeId);

    // Asks the thread to end and waits at most `waitSeconds` for it; a thread still busy
    // then (a slow search) is left to end on its own and posts nothing more. True when
    // the thread had ended (or never started).
    bool Quit(int waitSeconds = 10);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);
    static void serve(Shared &s, long radius, double lon, double lat);

    std::shared_ptr<Shared> m;
    bool m_started = false;
};

} // namespace velm
