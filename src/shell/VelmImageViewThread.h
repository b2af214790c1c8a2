#pragma once
// The picture view's position worker: converts the geographic positions of the
// users' marks and of track points into picture positions off the user-interface
// thread (reading the users' position logs the first time). Only the newest request
// is served; a new request stops the one being worked on.

#include "model/Calibration.h"
#include "model/GeoLookupGrid.h"
#include "model/UserLogs.h"
#include "overlays/tracks/TrackModel.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velm {

class CVelmDoc;

// What the worker needs of the document: the calibration, the lookup grid when the
// document has one, the picture size, the track files and, while the users' marks
// are shown, the marks (or what builds them: the log store and the area of the
// enabled points).
struct PositionsRequest {
    std::uint64_t serial = 0;
    std::shared_ptr<const CalibrationModel> model;
    std::shared_ptr<const GeoLookupGrid> grid;
    int width = 0;
    int height = 0;
    TrackFileList files;
    bool users = false;
    std::optional<std::vector<UserLogRecord>> marks; // the document's, once built
    GeoBounds markBounds;
    UserLogStore *store = nullptr;

    // With `store`, the users' marks are part of the request.
    static PositionsRequest of(const CVelmDoc &doc, UserLogStore *store = nullptr);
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
    bool users = false;
    // The document's marks: taken over by a document that had not built them yet.
    std::vector<UserLogRecord> marks;
    // Their picture positions by truncate(map width × y + x); marks that land on the
    // same key are kept once.
    std::map<long long, PicturePoint> userMarks;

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
