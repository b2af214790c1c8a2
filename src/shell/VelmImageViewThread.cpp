/*
 * Builds snapshots of the document for the position worker, runs the worker loop that converts
 * them, and writes finished track positions back into the points. A caller fills a
 * PositionsRequest with of and hands it to post; the worker thread takes the newest pending
 * request in run, converts it with compute and passes any non-null result to the ready callback on
 * the worker thread. Setting m_abort, in post or the destructor, makes compute return null so that
 * stale work stops early. apply copies positions back in the same file, track and point order that
 * compute produced them in.
 */
#include "shell/VelmImageViewThread.h"

#include "model/VelmDoc.h"

#include <cmath>

namespace velm {

// The lookup grid is copied into a new shared object, so the worker reads its own copy. When the
// document has already built the users' marks, they travel in the request; otherwise only the
// bounds of the enabled points go, and compute selects the marks from the store's records.
PositionsRequest PositionsRequest::of(const CVelmDoc &doc, UserLogStore *store)
{
    PositionsRequest r;
    if (store) {
        r.users = true;
        r.store = store;
        if (doc.userMarksBuilt())
            r.marks = doc.builtUserMarks();
        else
            r.markBounds = doc.points().enabledBounds();
    }
    r.model = doc.calibrationModel();
    if (const GeoLookupGrid *grid = doc.geoLookupGrid())
        r.grid = std::make_shared<const GeoLookupGrid>(*grid);
    r.width = doc.width();
    r.height = doc.height();
    r.files = doc.trackFileList();
    return r;
}

void PositionsResult::apply() const
{
    // k walks the result's tracks in step with the file and track loops; the early return covers
    // files that now hold more tracks than the result has.
    size_t k = 0;
    for (const auto &file : files)
        for (const auto &track : file->tracks) {
            if (k >= tracks.size())
                return;
            const std::vector<TrackPosition> &positions = tracks[k++];
            // Taking the smaller count keeps indexing in range if a track's point count differs
            // from the one the result was computed for.
            const size_t n = std::min(positions.size(), track->points.size());
            for (size_t i = 0; i < n; ++i) {
                TrackPoint &p = track->points[i];
                p.x = positions[i].x;
                p.y = positions[i].y;
                p.positionValid = positions[i].inside;
            }
        }
}

CVelmImageViewThread::CVelmImageViewThread(std::function<void(std::shared_ptr<PositionsResult>)> ready)
    : m_ready(std::move(ready))
{
    // m_thread is the last member, so the mutex, condition variable and flags already exist when
    // run starts using them.
    m_thread = std::thread([this] { run(); });
}

CVelmImageViewThread::~CVelmImageViewThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        // Dropping the pending request under the lock and setting m_quit makes run return at its
        // next wait instead of starting new work.
        m_pending.reset();
    }
    // A compute still running sees the flag at its next point and returns null, so join does not
    // wait for the whole request.
    m_abort = true;
    m_wake.notify_all();
    m_thread.join();
}

void CVelmImageViewThread::post(PositionsRequest request)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(request); // an older queued request is dropped
    }
    // The worker clears this flag under the lock when it takes the next request.
    m_abort = true;
    m_wake.notify_all();
}

std::shared_ptr<PositionsResult> CVelmImageViewThread::compute(const PositionsRequest &request,
                                                               const std::atomic<bool> &abort)
{
    auto result = std::make_shared<PositionsResult>();
    result->serial = request.serial;
    result->files = request.files;
    // e.g. W = 1000 and a mark at (12.7, 3.2) gives 1000 × 3.2 + 12.7 = 3212.7, truncated to key
    // 3212; a later mark with the same key replaces the earlier position.
    const double W = request.width, H = request.height;
    // The lookup grid is preferred over the calibration model; with neither, every position
    // becomes (0, 0).
    const auto toPicture = [&request](const GeoPoint &g) {
        return request.grid ? request.grid->lookup(g)
               : request.model ? request.model->geoToPicture(g)
                               : PicturePoint{0, 0};
    };
    if (request.users) {
        result->users = true;
        // The first request of a run reads every log file.
        result->marks = request.marks ? *request.marks
                        : request.store ? SelectUserMarks(request.markBounds, request.store->records())
                                        : std::vector<UserLogRecord>();
        for (const UserLogRecord &mark : result->marks) {
            const PicturePoint at = toPicture({mark.lat, mark.lon});
            const double key = std::trunc(W * at.y + at.x);
            // A position so far off that its key cannot be an integer is nowhere near the picture.
            if (std::isfinite(key) && std::fabs(key) < 9e18)
                result->userMarks[static_cast<long long>(key)] = at;
            if (abort.load(std::memory_order_relaxed))
                return nullptr;
        }
    }
    for (const auto &file : request.files)
        for (const auto &track : file->tracks) {
            std::vector<TrackPosition> &out = result->tracks.emplace_back();
            out.resize(track->points.size());
            for (size_t i = 0; i < track->points.size(); ++i) {
                const TrackPoint &p = track->points[i];
                const PicturePoint at = toPicture({p.latitude, p.longitude});
                // Because the coordinates are truncated, x = -0.5 becomes 0 and x = W + 0.9
                // becomes W, and both still count as inside.
                const double tx = std::trunc(at.x), ty = std::trunc(at.y);
                out[i] = {at.x, at.y, tx >= 0 && tx <= W && ty >= 0 && ty <= H};
                // The flag is checked after every point, so an aborted request discards all
                // partial work.
                if (abort.load(std::memory_order_relaxed))
                    return nullptr;
            }
        }
    return result;
}

void CVelmImageViewThread::run()
{
    for (;;) {
        PositionsRequest request;
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers spurious wake-ups and a request posted before the wait began.
            m_wake.wait(lock, [this] { return m_quit || m_pending.has_value(); });
            if (m_quit)
                return;
            request = std::move(*m_pending);
            m_pending.reset();
            m_abort = false;
        }
        std::shared_ptr<PositionsResult> result = compute(request, m_abort);
        if (result)
            m_ready(std::move(result));
    }
}

} // namespace velm
