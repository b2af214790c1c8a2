#include "model/VelmDoc.h"

#include "model/CalibrationQuality.h"
#include "model/DelaunayMesh.h"
#include "model/GeoLookupGrid.h"
#include "platform/DisplaySettings.h"
#include "platform/NumberText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace velm {

std::string orientationSuffix(int orientation)
{
    static const char *const names[] = {"flip horizontal", "rotate 180", "flip vertical", "transpose",
                                        "rotate 90",       "transverse", "rotate 270"};
    if (orientation < 2 || orientation > 8)
        return {};
    return std::string(" ") + names[orientation - 2];
}

CVelmDoc::CVelmDoc() = default;
CVelmDoc::~CVelmDoc() = default;

const std::shared_ptr<const CalibrationModel> &CVelmDoc::calibrationModel() const
{
    if (!m_model || m_modelGeneration != m_points.generation() || !(m_modelSettings == m_calibration)) {
        m_model = std::make_shared<const CalibrationModel>(m_points, m_calibration);
        m_modelGeneration = m_points.generation();
        m_modelSettings = m_calibration;
    }
    return m_model;
}

GeoPoint CVelmDoc::PictureToGeo(const PicturePoint &p) const
{
    if (m_points.size() < 2)
        return {0, 0};
    return calibrationModel()->pictureToGeo(p);
}

PicturePoint CVelmDoc::GeoToPictureInside(const GeoPoint &g, bool *inside) const
{
    const PicturePoint r = m_grid ? m_grid->lookup(g) : calibrationModel()->geoToPicture(g);
    if (inside) {
        const double tx = std::trunc(r.x);
        const double ty = std::trunc(r.y);
        *inside = tx >= 0 && tx <= width() && ty >= 0 && ty <= height();
    }
    return r;
}

PicturePoint CVelmDoc::GeoToPictureClamped(const GeoPoint &g) const
{
    if (m_points.size() < 2)
        return {0, 0};
    PicturePoint r = m_grid ? m_grid->lookup(g) : calibrationModel()->geoToPicture(g);
    const int W = width();
    const int H = height();
    if (std::trunc(r.x) < 0)
        r.x = 0;
    else if (std::trunc(r.x) > W)
        r.x = W;
    if (std::trunc(r.y) < 0)
        r.y = 0;
    else if (std::trunc(r.y) > H)
        r.y = H;
    return r;
}

bool CVelmDoc::IsLinear() const
{
    const GeoBounds b = m_points.enabledBounds();
    if (b.empty)
        return true;
    const double limit = 0.04 * std::hypot(double(width()), double(height()));
    const GeoPoint segments[4][2] = {
        {{b.south, b.west}, {b.north, b.east}},
        {{b.south, b.east}, {b.north, b.west}},
        {{b.south, b.east}, {b.south, b.west}},
        {{b.north, b.east}, {b.north, b.west}},
    };
    for (const auto &segment : segments) {
        const GeoPoint &a = segment[0];
        const GeoPoint &bb = segment[1];
        const PicturePoint pa = GeoToPictureClamped(a);
        const PicturePoint pb = GeoToPictureClamped(bb);
        for (int i = 1; i <= 9; ++i) {
            const GeoPoint g{a.lat + (bb.lat - a.lat) / i, a.lon + (bb.lon - a.lon) / i};
            const PicturePoint mapped = GeoToPictureClamped(g);
            const double ex = pa.x + (pb.x - pa.x) / i;
            const double ey = pa.y + (pb.y - pa.y) / i;
            const double dist = std::hypot(mapped.x - ex, mapped.y - ey);
            if (!(dist <= limit))
                return false;
        }
    }
    return true;
}

void CVelmDoc::setMapType(double p1, double p2, int algorithm)
{
    m_calibration.p1 = p1;
    m_calibration.p2 = p2;
    m_calibration.algorithm = algorithm;
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateMapType);
}

void CVelmDoc::SetSkiMapType()
{
    setMapType(4.0, 2.0, WeightedAffine);
}

void CVelmDoc::SetFlatMapType()
{
    setMapType(2.0, 4.0, WeightedAffine);
}

void CVelmDoc::SetCustomMapType(double p1, double p2)
{
    setMapType(p1, p2, WeightedAffine);
}

void CVelmDoc::UseTriangulation()
{
    m_calibration.algorithm = Triangulation;
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateMapType);
}

bool CVelmDoc::IsMapTypeChecked(int command) const
{
    const auto &c = m_calibration;
    const bool ski = c.algorithm == WeightedAffine && c.p1 == 4.0 && c.p2 == 2.0;
    const bool flat = c.algorithm == WeightedAffine && c.p1 == 2.0 && c.p2 == 4.0;
    switch (command) {
    case kCmdSkiMap:
        return ski;
    case kCmdFlatMap:
        return flat;
    case kCmdCustomMap:
        return !ski && !flat && c.algorithm != Triangulation;
    case kCmdTriangulation:
        return c.algorithm == Triangulation;
    default:
        return false;
    }
}

void CVelmDoc::AddView(DocumentView *view)
{
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CVelmDoc::RemoveView(DocumentView *view)
{
    std::erase(m_views, view);
}

void CVelmDoc::UpdateAllViews(DocumentView *sender, int code, const void *argument)
{
    const auto views = m_views; // a view may detach itself while being told
    for (DocumentView *view : views)
        if (view != sender)
            view->OnUpdate(sender, code, argument);
}

void CVelmDoc::SetModifiedFlag(bool modified)
{
    if (!hasContent())
        return;
    m_modified = modified;
    if (!modified)
        return;
    m_needServerUpdate = 1;
    Recalculate();
    m_points.dropMesh();
    DiscardGeoLookupGrid();
}

void CVelmDoc::Recalculate()
{
    if (displaySettings().autoWeights && m_calibration.algorithm != Triangulation) {
        ResetWeights(m_points);
        ComputeErrors(m_points, m_calibration);
        CalculateWeights(m_points);
    }
    ComputeErrors(m_points, m_calibration);
    m_metresPerPixel = MetresPerPixel(m_points, m_calibration);
    const GeoPoint centre = m_points.EnabledCentroid();
    m_info.latitude = centre.lat;
    m_info.longitude = centre.lon;
}

bool CVelmDoc::ValidateCalibration(std::string &message) const
{
    return velm::ValidateCalibration(m_points, width(), height(), isTileBased(), message);
}

std::string CVelmDoc::SummaryLine() const
{
    if (m_info.tileSource != 0 && m_info.tilesSize == 0)
        return {};
    std::string line;
    if (!m_info.name.isEmpty())
        line += "'" + m_info.name.toStdString() + "' ";
    if (!m_serverPath.empty())
        line += "at " + m_serverPath + ", ";
    const double diagonal = std::hypot(double(width()), double(height()));
    // Without a picture size there is no diagonal to relate the error to.
    const double percent = diagonal > 0 ? m_points.averageError * 100 / diagonal : 0;
    line += m_info.sizeText().toStdString() + ", " + std::to_string(long(width())) + "x" +
            std::to_string(long(height())) + orientationSuffix(m_info.orientation) + ", " +
            std::to_string(long(m_points.size())) + " points, avg err " + formatFixed(m_points.averageError, 1) +
            " px (" + formatFixed(percent, 1) + "% of diagonal), " + formatFixed(m_metresPerPixel, 1) +
            " meters/px";
    if (!m_serverPath.empty())
        line += ", " + m_info.categoryText().toStdString() + ", " + m_info.stateText().toStdString() + ", " +
                m_info.lockText().toStdString();
    if (IsLinear())
        line += ", linear";
    return line;
}

bool CVelmDoc::CanCalculateWeights() const
{
    return m_points.size() >= 2 && !displaySettings().autoWeights && m_calibration.algorithm != Triangulation;
}

bool CVelmDoc::CanResetWeights() const
{
    return m_points.size() >= 1 && !displaySettings().autoWeights && m_calibration.algorithm != Triangulation;
}

void CVelmDoc::ToggleAutomaticWeights()
{
    int &autoWeights = displaySettings().autoWeights;
    autoWeights = autoWeights ? 0 : 1;
    if (autoWeights) {
        SetModifiedFlag(true);
        UpdateAllViews(nullptr, UpdateWeights);
    }
}

void CVelmDoc::OnCalculateWeights()
{
    CalculateWeights(m_points);
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWeights);
}

void CVelmDoc::OnResetWeights()
{
    ResetWeights(m_points);
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWeights);
}

void CVelmDoc::DiscardGeoLookupGrid()
{
    m_grid.reset();
}

bool CVelmDoc::BuildGeoLookupGrid(bool writeFile, std::string &message, const GridProgress &progress)
{
    message.clear();
    DiscardGeoLookupGrid();
    bool ok = true;
    if (m_info.gridCellsPerDegree != 0) {
        auto grid = std::make_unique<GeoLookupGrid>();
        ok = GeoLookupGrid::build(*this, m_info.gridCellsPerDegree, *grid, message, progress);
        if (ok) {
            if (writeFile)
                grid->writeFile(gridFilePath(), message);
            m_grid = std::move(grid);
        }
    }
    UpdateAllViews(nullptr, UpdateWeights);
    return ok;
}

namespace {

const char *lastPresentAttribute(const TiXmlElement &e, std::initializer_list<const char *> names)
{
    const char *found = nullptr;
    for (const char *name : names)
        if (const char *v = e.Attribute(name))
            found = v; // later names win
    return found;
}

} // namespace

bool CVelmDoc::LoadCalibrationFile(const std::string &path, std::string &error, int loggedInUserId)
{
    struct stat fileInfo{};
    if (::stat(path.c_str(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) {
        error = "Cannot open '" + path + "'";
        return false;
    }
    TiXmlDocument xml;
    if (!xml.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) {
        error = "Cannot load '" + path + "' - " + xml.ErrorDesc();
        return false;
    }
    const TiXmlElement *root = xml.RootElement();
    if (!root) {
        error = "Cannot open '" + path + "' - file corrupted (root missing)";
        return false;
    }

    const char *p1 = lastPresentAttribute(*root, {"P1", "p1"});
    const char *p2 = lastPresentAttribute(*root, {"P2", "p2"});
    const char *algorithm = root->Attribute("algorithm");
    const char *sizex = root->Attribute("sizex");
    const char *sizey = root->Attribute("sizey");
    const std::pair<const char *, const char *> required[] = {
        {"p1", p1}, {"p2", p2}, {"algorithm", algorithm}, {"sizex", sizex}, {"sizey", sizey}};
    for (const auto &[name, value] : required) {
        if (!value) {
            error = "Cannot open '" + path + "' - not a map document (attribute \"" + name + "\" missing)";
            return false;
        }
    }

    MapInfo info;
    info.readXml(*root);
    CalibrationSettings settings;
    if (auto v = parseDoublePrefix(p1))
        settings.p1 = *v;
    if (auto v = parseDoublePrefix(p2))
        settings.p2 = *v;
    if (auto v = parseIntPrefix(algorithm))
        settings.algorithm = *v;
    TiePointSet points;
    points.readXml(*root, loggedInUserId);

    m_documentPath = path;
    m_points = std::move(points);
    m_info = info;
    m_calibration = settings;
    m_hasPicture = true;
    m_grid.reset();
    Recalculate();
    m_modified = false;
    UpdateAllViews(nullptr, UpdateWholeState);
    return true;
}

} // namespace velm
