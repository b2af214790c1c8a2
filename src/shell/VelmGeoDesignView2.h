#pragma once
// The geo-design view: while a geo version has no tiles yet it fills the main
// window with a web map of the fourteen tile sources, on which the user marks the
// area to be made with a rectangle and its handles. The status bar shows the area's
// size and tile estimates; "CREATE MAP" asks for the zoom range and makes the map
// behind the progress dialog, after which the window returns to normal mode.

#include "shell/VelmHtmlView2.h"

#include <QPointer>

#include <functional>

namespace velm {

class CVelmTileProvider;
class TaskRunner;

class CVelmGeoDesignView2 : public CVelmHtmlView2 {
    Q_OBJECT
public:
    static constexpr int kCmdResetArea = 32842;

    explicit CVelmGeoDesignView2(CVelmDoc &doc, QWidget *parent = nullptr);

    int GetPageResourceId() const override { return kGeoDesignPage; }
    // The area set-up: the area from the corner points (or the default one), the
    // map fitted to it, the rectangle drawn and the document's tile source shown.
    int RefreshPage(int mode) override;
    void SendMarkers(int) override {}
    void SendLines() override {}
    void OnPageMessage(const QString &text) override;
    // Changes made by other views only redraw this one.
    void OnUpdate(DocumentView *sender, int code, const void *argument) override;

    // "Reset area": the page answers with its visible area, which becomes the area.
    void ResetArea();
    // "CREATE MAP": confirm the zoom range, save a map that has no file yet, and make
    // the geo version behind the progress dialog.
    void OnCreateMap();

    const GeoBounds &area() const { return m_area; }
    int mapTypeIndex() const { return m_mapType; }
    int currentZoom() const { return m_zoom; }
    // The provider at the map type index; null when the table has none there.
    const CVelmTileProvider *provider() const;
    // Saves a map that has no file yet (the frame's "Save As"); false when not saved.
    std::function<bool()> saveDocument;
    // The generation started by "CREATE MAP", while it runs.
    TaskRunner *generation() const { return m_generation; }

signals:
    // The geo version has been made: the main window checks its mode again.
    void modeCheck();

private:
    void setUpArea();
    void sendArea();
    void updateStatus();
    void showAreaMenu();
    // Reads the first `count` arguments as numbers; false when one is missing or no
    // number.
    static bool numbers(const std::vector<std::string> &args, size_t count, double *out);

    int m_mapType = 0;
    GeoBounds m_area;
    int m_zoom = 0;
    QPointer<TaskRunner> m_generation;
};

} // namespace velm
