#pragma once
// "Map Place": the name and category of a place the user is about to add to the places
// service, with the reminder that every Quenlar user will see it.

#include "overlays/places/Place.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace velm {

class CVelmPlaceDlg : public QDialog {
    Q_OBJECT
public:
    CVelmPlaceDlg(Place &place, QWidget *parent = nullptr);

    QLineEdit *nameEdit() const { return m_name; }
    QComboBox *categoryBox() const { return m_category; }

    // Takes the name, and the category box's text as the place's only type.
    void accept() override;

private:
    Place &m_place;
    QLineEdit *m_name = nullptr;
    QComboBox *m_category = nullptr;
};

} // namespace velm
