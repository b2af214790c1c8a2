#include "overlays/places/VelmPlacesThread.h"

#include "model/GeoTypes.h"
#include "overlays/places/PlacesService.h"
#include "platform/UserPrompt.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velm {

namespace {

// A search that found this many places with icons is reused only for exactly its area.
constexpr int kFullReplyIcons = 20;
// A search that found more places than this is not widened.
constexpr size_t kEnoughPlaces = 10;

// Forwards the worker's messages to the prompt of the moment, which the owner may drop.
class ForwardingPrompt : public UserPrompt {
public:
    ForwardingPrompt(std::mutex &mutex, UserPrompt *&target)
        : m_mutex(mutex)
        , m_target(target)
    {
    }
    void warn(const std::string &text) override
    {
        if (UserPrompt *p = current())
            p->warn(text);
    }
    void inform(const std::string &text) override
    {
        if (UserPrompt *p = current())
            p->inform(text);
    }
    Answer ask(const std::string &question) override
    {
        UserPrompt *p = current();
        return p ? p->ask(question) : Answer::None;
    }

private:
    UserPrompt *current()
    {
        std::lock_guard lock(m_mutex);
        return m_target;
    }
    std::mutex &m_mutex;
    UserPrompt *&m_target;
};

// Keeps the message of one search, so that the worker decides whether to show it.
class KeptMessage : public UserPrompt {
public:
    void warn(const std::string &text) override { message = text; }
    void inform(const std::string &text) override { message = text; }
    Answer ask(const std::string &question) override
    {
        message = question;
        return Answer::None;
    }
    std::string message;
};

} // namespace

struct CVelmPlacesThread::Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    bool posted = false;
    bool quit = false;
    bool finished = false;

    ArrivalPoster poster;
    UserPrompt *prompt = nullptr;
    std::string cacheName; // the worker's replies are kept under an empty cache name
    long maxRadius = 0;
    double centreLon = 0;
    double centreLat = 0;
    // The pending request.
    double lon = 0;
    double lat = 0;
    long radius = 0;

    std::vector<PlaceRequestPtr> completed;
    std::atomic<long> searches{0};
    // The message of the last search when it failed; empty after a success. A failure
    // with the same message is not shown again: while the service is down, every view
    // change asks again, and one message says it.
    std::string lastFailure;

    void post(const PlaceRequestPtr &request)
    {
        ArrivalPoster target;
        {
            std::lock_guard lock(mutex);
            if (quit)
                return;
            target = poster;
        }
        if (target)
            target(request);
    }
};

CVelmPlacesThread::CVelmPlacesThread()
    : m(std::make_shared<Shared>())
{
}

CVelmPlacesThread::~CVelmPlacesThread()
{
    Quit();
}

void CVelmPlacesThread::setTarget(ArrivalPoster poster)
{
    std::lock_guard lock(m->mutex);
    m->poster = std::move(poster);
}

void CVelmPlacesThread::setMapArea(long maxRadius, double centreLon, double centreLat)
{
    std::lock_guard lock(m->mutex);
    m->maxRadius = searchRadiusFor(double(maxRadius));
    m->centreLon = centreLon;
    m->centreLat = centreLat;
}

void CVelmPlacesThread::setPrompt(UserPrompt *prompt)
{
    std::lock_guard lock(m->mutex);
    m->prompt = prompt;
}

void CVelmPlacesThread::Post(double lon, double lat, long radius)
{
    {
        std::lock_guard lock(m->mutex);
        if (m->quit)
            return;
        m->lon = lon;
        m->lat = lat;
        m->radius = searchRadiusFor(double(radius));
        m->posted = true;
    }
    if (!m_started) {
        m_started = true;
        std::thread(run, m).detach();
    }
    m->wake.notify_one();
}

long CVelmPlacesThread::searchCount() const
{
    return m->searches.load();
}

std::vector<PlaceRequestPtr> CVelmPlacesThread::completedRequests() const
{
    std::lock_guard lock(m->mutex);
    return m->completed;
}

void CVelmPlacesThread::RemovePlace(const std::string &placeId)
{
    std::lock_guard lock(m->mutex);
    for (const PlaceRequestPtr &request : m->completed)
        request->places.erase(placeId);
}

bool CVelmPlacesThread::Quit(int waitSeconds)
{
    std::unique_lock lock(m->mutex);
    m->quit = true;
    m->poster = nullptr;
    m->prompt = nullptr;
    m->wake.notify_all();
    if (!m_started)
        return true;
    return m->ended.wait_for(lock, std::chrono::seconds(waitSeconds), [this] { return m->finished; });
}

void CVelmPlacesThread::run(std::shared_ptr<Shared> shared)
{
    Shared &s = *shared;
    for (;;) {
        long radius = 0;
        double lon = 0, lat = 0;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&] { return s.posted || s.quit; });
            if (s.quit)
                break;
            s.posted = false;
            radius = s.radius;
            lon = s.lon;
            lat = s.lat;
        }
        if (radius <= 0)
            continue;
        // The first search covers the whole map around its centre, until one succeeded.
        bool first = false;
        long maxRadius;
        double centreLon, centreLat;
        {
            std::lock_guard lock(s.mutex);
            first = s.completed.empty();
            maxRadius = s.maxRadius;
            centreLon = s.centreLon;
            centreLat = s.centreLat;
        }
        if (first)
            serve(s, maxRadius, centreLon, centreLat);
        serve(s, radius, lon, lat);
    }
    std::lock_guard lock(s.mutex);
    s.finished = true;
    s.ended.notify_all();
}

void CVelmPlacesThread::serve(Shared &s, long radius, double lon, double lat)
{
    if (radius <= 0)
        return; // a map without a scale yet has no area to search
    long maxRadius;
    std::string cacheName;
    PlaceRequestPtr reuse;
    {
        std::lock_guard lock(s.mutex);
        if (s.quit)
            return;
        maxRadius = s.maxRadius;
        cacheName = s.cacheName;
        const GeoPoint at{lat, lon};
        for (const PlaceRequestPtr &w : s.completed) {
            const bool usable = w->iconCount >= kFullReplyIcons
                ? (w->lon == lon && w->lat == lat && w->radius == radius)
                : (double(w->radius) * 1.1 >= double(radius) + GeoDistanceMetres(GeoPoint{w->lat, w->lon}, at));
            if (usable) {
                reuse = w;
                break;
            }
        }
    }
    if (reuse) {
        s.post(reuse);
        return;
    }
    if (radius > maxRadius)
        return;
    ForwardingPrompt prompt(s.mutex, s.prompt);
    for (;;) {
        {
            std::lock_guard lock(s.mutex);
            if (s.quit)
                return;
        }
        auto request = std::make_shared<PlaceRequest>();
        KeptMessage kept;
        const bool ok = Search(*request, cacheName, radius, {}, lon, lat, kept);
        ++s.searches;
        bool repeated = false;
        {
            std::lock_guard lock(s.mutex);
            repeated = !ok && kept.message == s.lastFailure;
            s.lastFailure = ok ? std::string() : kept.message;
        }
        if (!ok && !repeated)
            prompt.warn(kept.message);
        const int radiusClass = radiusClassOf(double(radius));
        for (auto &entry : request->places)
            entry.second->radiusClass = radiusClass;
        if (!ok) {
            // A failed search is no result: it is not kept to serve later requests,
            // which ask the service again. The places it read are shown all the same.
            if (!request->places.empty())
                s.post(request);
            return;
        }
        const size_t found = request->places.size();
        {
            std::lock_guard lock(s.mutex);
            s.completed.push_back(request);
        }
        s.post(request);
        if (found > kEnoughPlaces)
            return;
        radius *= 2;
        if (radius > maxRadius)
            return;
    }
}

} // namespace velm
