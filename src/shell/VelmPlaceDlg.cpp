/*
 * Builds the Map Place dialog around a Place held by reference. The name box starts with the
 * place's name, and the editable category box lists the known categories. Only OK writes the edits
 * back into the place; Cancel leaves it untouched.
 */
#include "shell/VelmPlaceDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace velm {

CVelmPlaceDlg::CVelmPlaceDlg(Place &place, QWidget *parent)
    : QDialog(parent)
    , m_place(place)
{
    setWindowTitle("Map Place");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Please be aware:"));
    layout->addWidget(new QLabel("The place you are about to add will be visible to all Quenlar users"));
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto *form = new QFormLayout;
    m_name = new QLineEdit(QString::fromStdString(place.name));
    m_name->setObjectName("PlaceName");
    form->addRow("Place name:", m_name);
    m_category = new QComboBox;
    m_category->setObjectName("PlaceCategory");
    m_category->setEditable(true);
    for (const std::string &category : placeCategories())
        m_category->addItem(QString::fromStdString(category));
    // The box starts at the default category whatever the place's current category is; because the
    // box is editable, any text may be typed instead.
    m_category->setCurrentText(kDefaultPlaceCategory);
    form->addRow("Category:", m_category);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVelmPlaceDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CVelmPlaceDlg::reject);
    layout->addWidget(buttons);
    m_name->setFocus();
}

void CVelmPlaceDlg::accept()
{
    m_place.name = m_name->text().toStdString();
    const std::string category = m_category->currentText().trimmed().toStdString();
    m_place.category = category;
    // Earlier types are dropped. A blank or all-space category leaves the place with an empty
    // category and no type. The name, unlike the category, is stored untrimmed.
    m_place.types.clear();
    if (!category.empty())
        m_place.types.insert(category);
    QDialog::accept();
}

} // namespace velm
