/*
 * Shows the server's map catalogue in a dialog for choosing maps to open. load fetches the
 * catalogue, collects completion words for the filter box and hands the list a comparison that
 * reads m_order_, the shared sort state holding mode, direction, user id and, for distance
 * sorting, the user's location. Pressing Return in the filter reparses it and refills the list;
 * the combo box and the arrow button change the order and save it in AppSettings. The Open button
 * is enabled only while every selected map passes createdByCurrentUser, and accept copies the
 * selection into m_chosen.
 */
#include "shell/VelmOpenServerDlg.h"

#include "model/UserLocation.h"
#include "platform/AppSettings.h"
#include "platform/UserPrompt.h"
#include "server/MapCatalogCache.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"
#include "shell/VelmsListBox.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

namespace velm {

namespace {

// Completes the word being typed (the text after the last comma or blank), keeping
// the words before it.
class WordCompleter : public QCompleter {
public:
    using QCompleter::QCompleter;
    // cut is -1 when the text has no blank or comma, so the whole text is the word; e.g. "Ski,
    // par" gives cut 4 and the word "par". A leading tilde is dropped, so "~par" completes like
    // "par".
    QStringList splitPath(const QString &path) const override
    {
        const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char(' ')), path.lastIndexOf(QLatin1Char(',')));
        QString word = path.mid(cut + 1);
        if (word.startsWith(QLatin1Char('~')))
            word.remove(0, 1);
        return {word};
    }
    // Rebuilds the full text: everything up to the last separator is kept and a typed tilde is put
    // back, so choosing "Park" while "Ski ~pa" is typed gives "Ski ~Park".
    QString pathFromIndex(const QModelIndex &index) const override
    {
        const QString typed = widget() ? static_cast<QLineEdit *>(widget())->text() : QString();
        const qsizetype cut = std::max(typed.lastIndexOf(QLatin1Char(' ')), typed.lastIndexOf(QLatin1Char(',')));
        QString head = typed.left(cut + 1);
        if (typed.mid(cut + 1).startsWith(QLatin1Char('~')))
            head += QLatin1Char('~');
        return head + QCompleter::pathFromIndex(index);
    }
};

} // namespace

// These words are added after the catalogue's own, so a catalogue spelling that differs only in
// case is the one listed.
const QStringList &CVelmOpenServerDlg::fixedCompletionWords()
{
    static const QStringList words{"Unlocked", "Locked",   "Active", "Pending",       "Deleted",       "Hold",
                                   "Other",    "Ski",      "Campus", "Park",          "City",          "Europe",
                                   "North America",        "South America",          "Asia",          "Australia"};
    return words;
}

CVelmOpenServerDlg::CVelmOpenServerDlg(bool multipleSelection, const QString &buttonText, UserPrompt &prompt,
                                       QWidget *parent)
    : QDialog(parent), m_prompt(prompt), m_multiple(multipleSelection)
{
    setWindowTitle("Server Maps");
    // A stored SortOrder of 0 means descending and any other value ascending; with no stored value
    // the default 1 gives ascending. An out-of-range stored mode falls back to sorting by name.
    m_order_.descending = AppSettings::serverMapsValue("SortOrder", 1) == 0;
    m_order_.mode = AppSettings::serverMapsValue("SortMode", 0);
    if (m_order_.mode < CatalogSortName || m_order_.mode > CatalogSortDistance)
        m_order_.mode = CatalogSortName;

    m_filter = new QLineEdit(this);
    m_filter->setObjectName("filter");
    m_filter->setPlaceholderText(kHint);
    // The hint shows in italic Arial; typed words in the dialog's own font.
    auto hintFont = [this](const QString &text) {
        QFont font = this->font();
        if (text.isEmpty()) {
            font.setFamily(QStringLiteral("Arial"));
            font.setItalic(true);
        }
        m_filter->setFont(font);
    };
    hintFont(QString());
    connect(m_filter, &QLineEdit::textChanged, this, hintFont);
    m_sort = new QComboBox(this);
    m_sort->setObjectName("sort");
    m_sort->addItems({"Name", "Image size", "Tiles size", "Image dimensions", "Distance"});
    // The combo's item index is used as the sort mode both here and in setSortMode, so the items
    // must stay in the order of the CatalogSort constants.
    m_sort->setCurrentIndex(m_order_.mode);
    m_order = new QToolButton(this);
    m_order->setObjectName("sortOrder");
    m_list = new CVelmsListBox(multipleSelection, this);
    m_list->setObjectName("maps");
    auto *buttons = new QDialogButtonBox(this);
    m_open = buttons->addButton(buttonText, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);

    auto *top = new QHBoxLayout;
    top->addWidget(m_filter, 1);
    top->addWidget(m_sort);
    top->addWidget(m_order);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(560, 640);
    updateOrderButton();

    connect(buttons, &QDialogButtonBox::accepted, this, &CVelmOpenServerDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_filter, &QLineEdit::returnPressed, this, &CVelmOpenServerDlg::applyFilter);
    connect(m_sort, qOverload<int>(&QComboBox::activated), this, &CVelmOpenServerDlg::setSortMode);
    connect(m_order, &QToolButton::clicked, this, &CVelmOpenServerDlg::toggleSortOrder);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CVelmOpenServerDlg::updateOpenButton);
    // In multiple selection mode a double-click only changes the selection and does not close the
    // dialog.
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this] {
        if (!m_multiple)
            accept();
    });
}

// Returns false when the fetch fails, leaving the maps already held untouched. The user id and,
// for distance sorting, the location are set before the comparison that reads them; clearing the
// filter before applyFilter lists every map.
bool CVelmOpenServerDlg::load(bool refresh)
{
    std::vector<MapInfo> maps;
    if (!fetchCatalog(refresh, maps, m_prompt))
        return false;
    m_maps = std::move(maps);
    m_order_.currentUserId = QString::number(userIdForServer());
    if (m_order_.mode == CatalogSortDistance) {
        const LocationPair here = GetApproximateUserLocation();
        m_order_.userLatitude = here.latitude;
        m_order_.userLongitude = here.longitude;
    }
    auto *model = new QStringListModel(completionWords(), this);
    auto *completer = new WordCompleter(model, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_filter->setCompleter(completer);
    m_list->setComparison([this](const MapInfo &a, const MapInfo &b) { return catalogLess(a, b, m_order_); });
    m_filter->clear();
    applyFilter();
    return true;
}

QStringList CVelmOpenServerDlg::completionWords() const
{
    std::set<QString> seen;
    QStringList words;
    // The completion ignores case, so "city" and "City" would be one word listed twice:
    // the first spelling met is kept.
    auto add = [&](const QString &w) {
        // The set holds case-folded keys, so the first spelling of a word wins and empty words are
        // skipped.
        if (!w.isEmpty() && seen.insert(w.toCaseFolded()).second)
            words << w;
    };
    for (const MapInfo &m : m_maps) {
        add(m.name);
        for (const QString &k : m.keywordList())
            add(k);
    }
    for (const QString &w : fixedCompletionWords())
        add(w);
    return words;
}

void CVelmOpenServerDlg::applyFilter()
{
    const CatalogFilter filter = CatalogFilter::parse(m_filter->text());
    std::vector<const MapInfo *> shown;
    for (const MapInfo &m : m_maps)
        if (filter.accepts(m))
            shown.push_back(&m);
    // m_shown feeds the caption's shown count; the list holds pointers into m_maps, which stay
    // valid until load replaces it and refills the list.
    m_shown = shown.size();
    m_list->SetMaps(shown);
    showMaps();
    m_filter->setFocus();
    updateCaption();
}

void CVelmOpenServerDlg::showMaps()
{
    // updateOpenButton is called here as well because the selection signal may not fire when the
    // first row was already selected.
    m_list->resort();
    if (m_list->count() > 0)
        m_list->selectRow(0);
    updateOpenButton();
}

void CVelmOpenServerDlg::setSortMode(int mode)
{
    if (mode < CatalogSortName || mode > CatalogSortDistance)
        mode = CatalogSortName;
    m_order_.mode = mode;
    if (m_sort->currentIndex() != mode)
        m_sort->setCurrentIndex(mode);
    // The location is read again each time distance sorting is chosen.
    if (mode == CatalogSortDistance) {
        const LocationPair here = GetApproximateUserLocation();
        m_order_.userLatitude = here.latitude;
        m_order_.userLongitude = here.longitude;
    }
    AppSettings::setServerMapsValue("SortMode", mode);
    showMaps();
}

void CVelmOpenServerDlg::toggleSortOrder()
{
    m_order_.descending = !m_order_.descending;
    // The inverse of the mapping read in the constructor: 0 for descending, 1 for ascending.
    AppSettings::setServerMapsValue("SortOrder", m_order_.descending ? 0 : 1);
    updateOrderButton();
    showMaps();
}

void CVelmOpenServerDlg::updateOrderButton()
{
    m_order->setIcon(style()->standardIcon(m_order_.descending ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp));
    m_order->setToolTip(m_order_.descending ? "Sort descending" : "Sort ascending");
}

void CVelmOpenServerDlg::updateCaption()
{
    if (m_shown == m_maps.size())
        setWindowTitle(QStringLiteral("%1 maps").arg(m_maps.size()));
    else
        setWindowTitle(QStringLiteral("%1 maps (%2 shown)").arg(m_maps.size()).arg(m_shown));
}

void CVelmOpenServerDlg::updateOpenButton()
{
    const std::vector<const MapInfo *> selected = m_list->selectedMaps();
    // With nothing selected, allowed stays true, so the button is enabled, but accept then returns
    // without closing.
    bool allowed = true;
    for (const MapInfo *m : selected)
        if (!createdByCurrentUser(*m))
            allowed = false;
    m_open->setEnabled(allowed);
}

bool CVelmOpenServerDlg::checkAccess()
{
    for (const MapInfo *m : m_list->selectedMaps())
        if (!createdByCurrentUser(*m)) {
            // Warns once, at the first selected map that was not created by the current user.
            m_prompt.warn("You do not have access rights to this map");
            return false;
        }
    return true;
}

void CVelmOpenServerDlg::accept()
{
    const std::vector<const MapInfo *> selected = m_list->selectedMaps();
    if (selected.empty() || !checkAccess())
        return;
    // The selected maps are copied by value into m_chosen, so the results outlive any later
    // replacement of m_maps.
    m_chosen.clear();
    for (const MapInfo *m : selected)
        m_chosen.push_back(*m);
    QDialog::accept();
}

} // namespace velm
