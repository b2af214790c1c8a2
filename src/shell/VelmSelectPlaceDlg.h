#pragma once
// A borderless popup listing the places of a search by their names, in the order the
// service gave them, with "Cancel" below. One click on a name chooses that place.

#include "overlays/places/Place.h"

#include <QDialog>

class QListWidget;
class QListWidgetItem;

namespace velm {

class CVelmSelectPlaceDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kListId = 1074;

    CVelmSelectPlaceDlg(const PlaceRequest &request, QWidget *parent = nullptr);

    QListWidget *list() const { return m_list; }
    // The place chosen (after the popup was accepted), else null.
    PlacePtr selectedPlace() const { return m_selected; }
    // Chooses the place of list row `row`, as a click on it does.
    void activateRow(int row);

signals:
    // A place was chosen; the owner takes it from here.
    void placeActivated(velm::PlacePtr place);

private:
    std::vector<PlacePtr> m_places;
    QListWidget *m_list = nullptr;
    PlacePtr m_selected;
};

} // namespace velm
