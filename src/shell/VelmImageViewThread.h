#pragma once
// The picture view's position worker: converts the geographic positions of track
// points into picture positions off the user-interface thread. Only the newest
// request is served; a new request stops the one being worked on.

#include "model/Calibration.h"
#include "model/GeoLookupGrid.h"
#include "overlays/tracks/TrackModel.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velm {

class CVelmDoc;

// What the worker needs of the document: the calibration, the lookup grid when the
// document has one, the picture size and the track files.
struct PositionsRequest {
    std::uint64_t serial = 0;
    std::shared_ptr<const CalibrationModel> model;
    std::shared_ptr<const GeoLookupGrid> grid;
    int width = 0;
    int height = 0;
    TrackFileList files;

    static PositionsRequest of(const CVelmDoc &doc);
};

// The picture positions of every point of every track of the request's files, in
// file, track and point order.
struct TrackPosition {
    double x = 0;
    double y = 0;
    bool inside = false;
};
struct PositionsResult {
    std::uint64_t serial = 0;
    TrackFileList files;
    std::vector<std::vector<TrackPosition>> tracks;

    // Writes the positions into the tracks' points.
    void apply() const;
};

class CVelmImageViewThread {
public:
    // `ready` is called on the worker thread with each finished result.
    explicit CVelmImageViewThread(std::function<void(std::shared_ptr<PositionsResult>)> ready);
    // Stops the running request and waits for the thread.
    ~CVelmImageViewThread();
    CVelmImageViewThread(const CVelmImageViewThread &) = delete;
    CVelmImageViewThread &operator=(const CVelmImageViewThread &) = delete;

    // Queues a request in place of any queued one and stops the running one.
    void post(PositionsRequest request);

    // Converts all positions of a request on the calling thread; null when `abort`
    // became set on the way.
    static std::shared_ptr<PositionsResult> compute(const PositionsRequest &request,
                                                    const std::atomic<bool> &abort);

private:
    void run();

    std::function<void(std::shared_ptr<PositionsResult>)> m_ready;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<PositionsRequest> m_pending; // guarded by m_mutex
    bool m_quit = false;                       // guarded by m_mutex
    std::atomic<bool> m_abort{false};
    std::thread m_thread;
};

} // namespace velm
