#include "model/VelmDoc.h"

#include "platform/NumberText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace velm {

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
    const PicturePoint r = calibrationModel()->geoToPicture(g);
    if (inside) {
        const double tx = std::trunc(r.x);
        const double ty = std::trunc(r.y);
        *inside = tx >= 0 && tx <= m_width && ty >= 0 && ty <= m_height;
    }
    return r;
}

PicturePoint CVelmDoc::GeoToPictureClamped(const GeoPoint &g) const
{
    if (m_points.size() < 2)
        return {0, 0};
    PicturePoint r = calibrationModel()->geoToPicture(g);
    if (std::trunc(r.x) < 0)
        r.x = 0;
    else if (std::trunc(r.x) > m_width)
        r.x = m_width;
    if (std::trunc(r.y) < 0)
        r.y = 0;
    else if (std::trunc(r.y) > m_height)
        r.y = m_height;
    return r;
}

bool CVelmDoc::IsLinear() const
{
    const GeoBounds b = m_points.enabledBounds();
    if (b.empty)
        return true;
    const double limit = 0.04 * std::sqrt(double(m_width) * m_width + double(m_height) * m_height);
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
    m_modified = modified;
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
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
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

    CalibrationSettings settings;
    if (auto v = parseDoublePrefix(p1))
        settings.p1 = *v;
    if (auto v = parseDoublePrefix(p2))
        settings.p2 = *v;
    if (auto v = parseIntPrefix(algorithm))
        settings.algorithm = *v;
    int width = 0;
    int height = 0;
    if (auto v = parseIntPrefix(sizex))
        width = *v;
    if (auto v = parseIntPrefix(sizey))
        height = *v;

    TiePointSet points;
    points.readXml(*root, loggedInUserId);

    m_points = std::move(points);
    m_calibration = settings;
    m_width = width;
    m_height = height;
    m_modified = false;
    UpdateAllViews(nullptr, UpdateWholeState);
    return true;
}

} // namespace velm
