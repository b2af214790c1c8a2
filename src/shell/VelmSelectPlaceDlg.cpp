/*
 * Builds a popup of place names from a request's places in sequence order. A click on a row, or
 * its activation, stores that place, announces it through placeActivated and accepts the popup.
 * The list underlines only the item under the mouse.
 */
#include "shell/VelmSelectPlaceDlg.h"

#include <QFont>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm {

namespace {

// Names are underlined under the mouse, as links are.
class PlaceList : public QListWidget {
public:
    PlaceList()
    {
        // Mouse tracking lets itemEntered fire while no button is pressed.
        setMouseTracking(true);
        connect(this, &QListWidget::itemEntered, this, [this](QListWidgetItem *item) { underline(item); });
    }

protected:
    void leaveEvent(QEvent *event) override
    {
        // Leaving the list clears every underline.
        underline(nullptr);
        QListWidget::leaveEvent(event);
    }

private:
    void underline(QListWidgetItem *hovered)
    {
        for (int i = 0; i < count(); ++i) {
            // Each item gets the list's font anew, underlined only for the hovered item, so null
            // clears every underline.
            QFont f = font();
            f.setUnderline(item(i) == hovered);
            item(i)->setFont(f);
        }
    }
};

} // namespace

CVelmSelectPlaceDlg::CVelmSelectPlaceDlg(const PlaceRequest &request, QWidget *parent)
    : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_places(request.bySequence())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    m_list = new PlaceList;
    m_list->setObjectName(QString::number(kListId));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    int widest = 0;
    for (const PlacePtr &place : m_places) {
        const QString name = QString::fromStdString(place->name);
        auto *item = new QListWidgetItem(name, m_list);
        QString tip = name;
        if (!place->vicinity.empty())
            tip += "\n" + QString::fromStdString(place->vicinity);
        item->setToolTip(tip);
        // The list is at least as wide as the widest name plus 32 pixels, for example 232 pixels
        // for a 200-pixel name.
        widest = std::max(widest, m_list->fontMetrics().horizontalAdvance(name));
    }
    m_list->setMinimumWidth(widest + 32);
    layout->addWidget(m_list);
    auto *cancel = new QPushButton("Cancel");
    connect(cancel, &QPushButton::clicked, this, &CVelmSelectPlaceDlg::reject);
    layout->addWidget(cancel);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { activateRow(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { activateRow(m_list->row(item)); });
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_list->setFocus();
}

void CVelmSelectPlaceDlg::activateRow(int row)
{
    // Rows outside the list, such as -1 for an item not in it, are ignored.
    if (row < 0 || size_t(row) >= m_places.size())
        return;
    m_selected = m_places[size_t(row)];
    emit placeActivated(m_selected);
    accept();
}

} // namespace velm
