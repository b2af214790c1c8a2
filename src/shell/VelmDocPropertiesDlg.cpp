/*
 * Builds the map properties form as a grid of labelled rows, seeded from an edit record made from
 * the map's information. On OK the form is read back into an edit record and applied to a copy of
 * the information, which replaces the kept record only when the edit passes. The Auto buttons fill
 * fields from lookups run under the wait cursor. The web page and phone button searches places
 * near the tie points once and keeps the result; the other two look up the twitter user from the
 * web page and the ski report from the map name. The thumbnail comes from the document's thumbnail
 * file or is made from its picture.
 */
#include "shell/VelmDocPropertiesDlg.h"

#include "model/VelmDoc.h"
#include "model/VelmPicture.h"
#include "overlays/places/PlacesService.h"
#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/UserPrompt.h"
#include "shell/VelmSelectPlaceDlg.h"
#include "shell/WebAddress.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace velm {

namespace {

// A field for facts the user cannot change; the object name lets it be found with findChild.
QLineEdit *readOnlyEdit(const QString &text, const char *objectName)
{
    auto *edit = new QLineEdit(text);
    edit->setReadOnly(true);
    edit->setObjectName(objectName);
    return edit;
}

// A tool button for a row's third column; the caller connects its click.
QToolButton *sideButton(const QString &text, const QString &tip, const char *objectName)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setToolTip(tip);
    button->setObjectName(objectName);
    return button;
}

// Runs `work` with the wait cursor shown.
template<class Work>
void withWaitCursor(Work &&work)
{
    // The work runs on this thread and blocks the event loop, so the window does not repaint until
    // it returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    work();
    QApplication::restoreOverrideCursor();
}

} // namespace

CVelmDocPropertiesDlg::CVelmDocPropertiesDlg(const MapInfo &info, const QPixmap &thumbnail, QWidget *parent)
    : QDialog(parent), m_info(info)
{
    setWindowTitle("Map Properties");
    // The edit record holds the texts and list indexes the widgets start from.
    const MapPropertiesEdit e = editFromInfo(info);

    auto *grid = new QGridLayout;
    int row = 0;
    // Puts the label in column 0, the field in column 1 and an optional side widget in column 2,
    // then moves to the next row. The label is the field's buddy, so its shortcut focuses the
    // field.
    const auto addRow = [&](const QString &label, QWidget *field, QWidget *side = nullptr) {
        auto *l = new QLabel(label);
        l->setBuddy(field);
        grid->addWidget(l, row, 0);
        grid->addWidget(field, row, 1);
        if (side)
            grid->addWidget(side, row, 2);
        ++row;
    };

    m_name = new QLineEdit(e.name);
    m_name->setObjectName("Name");
    m_description = new QLineEdit(e.description);
    m_description->setObjectName("Description");
    m_keywords = new QLineEdit(e.keywords);
    m_keywords->setObjectName("Keywords");
    addRow("Name:", m_name);
    addRow("Description:", m_description);
    addRow("Keywords:", m_keywords);

    m_category = makeList(mapCategoryItems(), "Category");
    m_category->setCurrentIndex(e.categoryIndex);
    addRow("Category:", m_category);

    m_grid = makeList(gridItems(), "Grid");
    m_grid->setCurrentIndex(e.gridIndex);
    QToolButton *gridHelp = sideButton("?", "More info on grid settings", "GridHelp");
    connect(gridHelp, &QToolButton::clicked, this, &CVelmDocPropertiesDlg::openGridHelp);
    addRow("Grid map:", m_grid, gridHelp);

    // One tall button beside web page and phone: the places around the map.
    m_webPage = new QLineEdit(e.webPage);
    m_webPage->setObjectName("WebPage");
    m_phone = new QLineEdit(e.phone);
    m_phone->setObjectName("Phone");
    QToolButton *webAuto = sideButton("Auto", "Auto-detect web page and phone by map location", "DetectWebPage");
    webAuto->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    connect(webAuto, &QToolButton::clicked, this, &CVelmDocPropertiesDlg::detectWebPageAndPhone);
    m_webAuto = webAuto;
    addRow("Web Page:", m_webPage);
    addRow("Phone:", m_phone);
    // Spans the two rows just added (row - 2 and row - 1) in column 2; the expanding vertical
    // policy lets the button fill both.
    grid->addWidget(webAuto, row - 2, 2, 2, 1);

    m_twitter = new QLineEdit(e.twitter);
    m_twitter->setObjectName("Twitter");
    QToolButton *twitterAuto = sideButton("Auto", "Auto-detect twitter", "DetectTwitter");
    connect(twitterAuto, &QToolButton::clicked, this, &CVelmDocPropertiesDlg::detectTwitter);
    addRow("Twitter:", m_twitter, twitterAuto);

    m_skiReport = new QLineEdit(e.skiReport);
    m_skiReport->setObjectName("SkiReport");
    QToolButton *skiAuto = sideButton("Auto", "Auto-detect ski url", "DetectSkiReport");
    connect(skiAuto, &QToolButton::clicked, this, &CVelmDocPropertiesDlg::detectSkiReport);
    addRow("Ski Report:", m_skiReport, skiAuto);

    // Width by height, e.g. 4000x3000.
    addRow("Dimensions:", readOnlyEdit(QString::asprintf("%ldx%ld", long(info.width), long(info.height)), "Dimensions"));
    addRow("Size:", readOnlyEdit(info.sizeText(), "Size"));
    addRow("Hash:", readOnlyEdit(info.hashCode, "Hash"));

    m_state = makeList(mapStateItems(), "State");
    m_state->setCurrentIndex(e.stateIndex);
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(m_state);
    stateRow->addWidget(new QLabel(QStringLiteral("-  only ") + "\"active\"" + " maps are visible from mobile Quenlar app"));
    stateRow->addStretch();
    auto *stateLabel = new QLabel("Admin:");
    stateLabel->setBuddy(m_state);
    grid->addWidget(stateLabel, row, 0);
    // The state row spans columns 1 and 2, so the note beside the list has room.
    grid->addLayout(stateRow, row, 1, 1, 2);
    ++row;
    // Column 1 is kept at least 48 average characters wide, e.g. 336 pixels when a character
    // averages 7.
    grid->setColumnMinimumWidth(1, fontMetrics().averageCharWidth() * 48);

    auto *preview = new QLabel;
    preview->setObjectName("Thumbnail");
    // Two pixels more than the thumbnail each way leaves room for the box frame around it.
    preview->setFixedSize(CVelmDoc::kThumbnailSize + 2, CVelmDoc::kThumbnailSize + 2);
    preview->setFrameShape(QFrame::Box);
    preview->setAlignment(Qt::AlignCenter);
    // A null thumbnail leaves the box empty; any other is scaled to fit the thumbnail square,
    // keeping its proportions.
    if (!thumbnail.isNull())
        preview->setPixmap(thumbnail.scaled(CVelmDoc::kThumbnailSize, CVelmDoc::kThumbnailSize, Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *side = new QVBoxLayout;
    side->addWidget(preview);
    side->addStretch();
    auto *top = new QHBoxLayout;
    top->addLayout(grid, 1);
    top->addLayout(side);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

// Gives every item the same height hint, so all rows of the list are equally tall at any screen
// resolution.
QComboBox *CVelmDocPropertiesDlg::makeList(const QStringList &items, const char *objectName)
{
    auto *list = new QComboBox;
    list->setObjectName(objectName);
    list->addItems(items);
    // 21 pixels at 96 dots per inch, following the screen's resolution.
    const int itemHeight = int(std::lround(21.0 * logicalDpiY() / 96.0));
    // At 144 dots per inch: 21 × 144 / 96 = 31.5, rounded to 32 pixels.
    for (int i = 0; i < list->count(); ++i)
        list->setItemData(i, QSize(0, itemHeight), Qt::SizeHintRole);
    return list;
}

// Reads every field back into an edit record, the form that applyMapPropertiesEdit checks.
MapPropertiesEdit CVelmDocPropertiesDlg::currentEdit() const
{
    MapPropertiesEdit e;
    e.name = m_name->text();
    e.description = m_description->text();
    e.keywords = m_keywords->text();
    e.webPage = m_webPage->text();
    e.phone = m_phone->text();
    e.twitter = m_twitter->text();
    e.skiReport = m_skiReport->text();
    e.categoryIndex = m_category->currentIndex();
    e.stateIndex = m_state->currentIndex();
    e.gridIndex = m_grid->currentIndex();
    return e;
}

// The edit is applied to a copy, so a refused edit leaves m_info untouched and the dialog stays
// open.
void CVelmDocPropertiesDlg::accept()
{
    MapInfo edited = m_info;
    QString message;
    if (!applyMapPropertiesEdit(currentEdit(), edited, message)) {
        showMessage(message);
        (message.startsWith("Map name") ? m_name : m_skiReport)->setFocus();
        return;
    }
    m_info = edited;
    QDialog::accept();
}

void CVelmDocPropertiesDlg::showMessage(const QString &text)
{
    QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
}

void CVelmDocPropertiesDlg::detectWebPageAndPhone()
{
    // The places are searched by the map name, so without a name there is nothing to search for.
    const QString name = m_name->text();
    if (name.isEmpty()) {
        showMessage("Map name should be specified");
        return;
    }
    // The search runs only on the first click. Later clicks choose from the kept places, even when
    // that first search found none.
    if (!m_placesSearched) {
        // Messages of the searches are shown as they come.
        class DialogPrompt : public UserPrompt {
        public:
            explicit DialogPrompt(CVelmDocPropertiesDlg &dialog) : m_dialog(dialog) {}
            void warn(const std::string &text) override { m_dialog.showMessage(QString::fromStdString(text)); }
            void inform(const std::string &text) override { warn(text); }
            // Questions from the search get no answer.
            Answer ask(const std::string &) override { return Answer::None; }

        private:
            CVelmDocPropertiesDlg &m_dialog;
        } prompt(*this);
        // The radius is derived from the tie points' area given by setPlaceSearchArea.
        const long radius = long(placeSearchRadius(m_placeArea));
        withWaitCursor([&] {
            // The whole name first, then shorter and shorter ones until something is found.
            for (const QString &query : placeSearchNames(name)) {
                // Each query starts from an empty request, so results of an earlier query never
                // mix with the next one's.
                m_places = PlaceRequest();
                Search(m_places, "props", radius, query.toStdString(), m_info.longitude, m_info.latitude, prompt);
                if (!m_places.places.empty())
                    break;
            }
        });
        m_placesSearched = true;
    }
    if (m_places.places.empty()) {
        showMessage("Cannot find any places around");
        return;
    }
    PlacePtr chosen;
    // A chooser set from outside replaces the popup; the popup opens at the top-left corner of the
    // Auto button.
    if (m_chooser) {
        chosen = m_chooser(m_places);
    } else {
        CVelmSelectPlaceDlg popup(m_places, this);
        popup.move(m_webAuto->mapToGlobal(QPoint(0, 0)));
        if (popup.exec() == QDialog::Accepted)
            chosen = popup.selectedPlace();
    }
    if (!chosen)
        return;
    std::string error;
    bool loaded = false;
    withWaitCursor([&] {
        // Details are loaded for the chosen place only. The web site lookup follows only when they
        // loaded and an application data folder exists, using a page file in that folder.
        loaded = LoadDetails(*chosen, error);
        if (loaded) {
            const QString folder = appDataFolder("Velm");
            if (!folder.isEmpty())
                FindWebSite(*chosen, QDir(folder).filePath("place_page.html").toStdString());
        }
    });
    if (!loaded) {
        showMessage(QString::fromStdString(error));
        return;
    }
    // The phone is always replaced, with the country's calling code applied; the web page only
    // when the place has one.
    m_phone->setText(phoneWithCallingCode(QString::fromStdString(chosen->phone), QString::fromStdString(chosen->country),
                                          countryCallingCodes()));
    if (!chosen->website.empty())
        m_webPage->setText(QString::fromStdString(chosen->website));
    m_webPage->setFocus();
}

void CVelmDocPropertiesDlg::detectTwitter()
{
    QString user, message;
    bool found = false;
    // The twitter user is looked up from the web page field as it stands; a failure shows the
    // lookup's message and leaves the field unchanged.
    withWaitCursor([&] { found = detectTwitterUser(m_webPage->text(), user, message); });
    if (!found) {
        showMessage(message);
        return;
    }
    m_twitter->setText(user);
}

void CVelmDocPropertiesDlg::detectSkiReport()
{
    QString url, message;
    bool found = false;
    // Qualified with the namespace: unqualified, the name would mean this member function.
    withWaitCursor([&] { found = velm::detectSkiReport(m_name->text(), url, message); });
    if (!found) {
        showMessage(message);
        return;
    }
    m_skiReport->setText(url);
}

void CVelmDocPropertiesDlg::openGridHelp()
{
    // Opens the grid help address configured for the deployment.
    openWebAddress(QUrl(QString::fromStdString(deployment().gridHelp)));
}

// The thumbnail file is used only for a saved document (non-empty document path) whose file exists
// and loads. Otherwise a JPEG is made from the picture over the saved thumbnail rectangle, or over
// the picture's default crop for the thumbnail square when that rectangle is empty. Without a
// picture the result is a null pixmap.
QPixmap CVelmDocPropertiesDlg::documentThumbnail(const CVelmDoc &doc)
{
    QPixmap pixmap;
    const QString path = QString::fromStdString(doc.thumbnailPath());
    if (!doc.documentPath().empty() && QFile::exists(path) && pixmap.load(path))
        return pixmap;
    if (const VelmPicture *picture = doc.picture()) {
        const QByteArray jpeg = picture->makeThumbnail(doc.thumbRect().isEmpty()
                                                           ? picture->defaultCrop(CVelmDoc::kThumbnailSize,
                                                                                  CVelmDoc::kThumbnailSize)
                                                           : doc.thumbRect(),
                                                       CVelmDoc::kThumbnailSize, doc.thumbQuality());
        pixmap.loadFromData(jpeg, "JPEG");
    }
    return pixmap;
}

} // namespace velm
