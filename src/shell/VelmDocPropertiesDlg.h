#pragma once
// "Map Properties": edits the user-facing part of a map's information record (name,
// description, keywords, category, grid, contact data, ski report page, publication
// state), shows its read-only facts and thumbnail, and fills contact fields from web
// pages on request.

#include "model/GeoTypes.h"
#include "overlays/places/Place.h"
#include "server/MapInfo.h"
#include "server/MapProperties.h"

#include <QDialog>
#include <QPixmap>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace velm {

class CVelmDoc;

class CVelmDocPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    // Shows `info`; `thumbnail` may be null.
    CVelmDocPropertiesDlg(const MapInfo &info, const QPixmap &thumbnail, QWidget *parent = nullptr);

    // The record as edited; valid after the dialog was accepted.
    const MapInfo &info() const { return m_info; }

    // The document's thumbnail: its file when there is one, else made from the picture.
    static QPixmap documentThumbnail(const CVelmDoc &doc);

    // The buttons' work, callable without clicking.
    void detectWebPageAndPhone();
    void detectTwitter();
    void detectSkiReport();
    void openGridHelp();

    void accept() override;

    // The tie points' area, around whose centre the places are searched for the web
    // page and phone.
    void setPlaceSearchArea(const GeoBounds &tiePoints) { m_placeArea = tiePoints; }
    // Lets the user choose one place of a search; the selection popup at the button
    // unless replaced (tests). Null when nothing was chosen.
    using PlaceChooser = std::function<PlacePtr(const PlaceRequest &)>;
    void setPlaceChooser(PlaceChooser chooser) { m_chooser = std::move(chooser); }

private:
    MapPropertiesEdit currentEdit() const;
    QComboBox *makeList(const QStringList &items, const char *objectName);
    void showMessage(const QString &text);

    MapInfo m_info;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_description = nullptr;
    QLineEdit *m_keywords = nullptr;
    QComboBox *m_category = nullptr;
    QComboBox *m_grid = nullptr;
    QLineEdit *m_webPage = nullptr;
    QLineEdit *m_phone = nullptr;
    QLineEdit *m_twitter = nullptr;
    QLineEdit *m_skiReport = nullptr;
    QComboBox *m_state = nullptr;
    QToolButton *m_webAuto = nullptr;
    GeoBounds m_placeArea;
    PlaceChooser m_chooser;
    // The places found on the first use of the web page button, kept for later uses.
    bool m_placesSearched = false;
    PlaceRequest m_places;
};

} // namespace velm
