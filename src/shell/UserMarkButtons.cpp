/*
 * Builds the two user-mark tool buttons on the pane, each with an instant-popup menu whose actions
 * call chooseColor or chooseSize. Those write the display settings, store them through
 * AppSettings, call refresh to bring both buttons' icon, caption, checked size and visibility in
 * line with the settings, and emit changed. Colours travel as 0x00BBGGRR integers, converted by
 * toBgr and colorFromBgr. The constructor sets no geometry; place positions and sizes the buttons.
 */
#include "shell/UserMarkButtons.h"

#include "platform/AppSettings.h"
#include "platform/DisplaySettings.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace velm {

namespace {

// Top-left and bottom-right corners at 96 DPI.
constexpr QPoint kColorAt{126, 8};
// 170 − 126 = 44, the button width, so the size button starts exactly where the colour button
// ends.
constexpr QPoint kSizeAt{170, 8};
// Logical size at 96 DPI; place scales it, so a scale of 1.5 gives 66 × 33 pixels.
constexpr QSize kButtonSize{44, 22};

// Red goes in the low byte, green in the next, blue in the third; alpha is dropped, so the result
// never exceeds 0x00FFFFFF.
unsigned toBgr(const QColor &c)
{
    return unsigned(c.red()) | unsigned(c.green()) << 8 | unsigned(c.blue()) << 16;
}

// A transparent pixmap with a rectangle filled in the colour and outlined in dark grey; the
// rectangle is one pixel smaller because a drawn outline reaches one pixel past its right and
// bottom edges.
QIcon swatch(const QColor &colour, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(colour);
    p.drawRect(QRect(QPoint(0, 0), size - QSize(1, 1)));
    return QIcon(pixmap);
}

struct NamedColour {
    const char *name;
    unsigned bgr;
};
// The palette of the colour menu; the first is the marks' default colour.
const NamedColour kPalette[] = {
    {"Blue", 0x00FF0500},      {"Red", 0x000000FF},      {"Green", 0x0000A000},   {"Yellow", 0x0000FFFF},
    {"Orange", 0x000080FF},    {"Magenta", 0x00FF00FF},  {"Cyan", 0x00FFFF00},    {"Purple", 0x00800080},
    {"Brown", 0x00204080},     {"Dark green", 0x00006000}, {"Navy", 0x00800000},  {"Black", 0x00000000},
    {"Grey", 0x00808080},      {"White", 0x00FFFFFF},
};

} // namespace

QColor colorFromBgr(unsigned bgr)
{
    // Only the low 24 bits are read; the colour comes back opaque.
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

UserMarkButtons::UserMarkButtons(QWidget *pane) : QObject(pane), m_pane(pane)
{
    m_color = new QToolButton(pane);
    m_color->setObjectName("User mark color");
    m_color->setToolTip("User mark color");
    m_color->setFocusPolicy(Qt::NoFocus);
    m_color->setPopupMode(QToolButton::InstantPopup);
    m_colorMenu = new QMenu(m_color);
    // One action per palette entry, in palette order; the colour is captured by value, so each
    // action stores its own entry.
    for (const NamedColour &c : kPalette) {
        QAction *a = m_colorMenu->addAction(swatch(colorFromBgr(c.bgr), QSize(16, 16)), c.name);
        const unsigned bgr = c.bgr;
        connect(a, &QAction::triggered, this, [this, bgr] { chooseColor(bgr); });
    }
    m_colorMenu->addSeparator();
    QAction *other = m_colorMenu->addAction("Other...");
    // The dialog starts from the colour in the settings; nothing is stored unless a chooser is set
    // and reports a choice, so a cancel leaves the settings as they were.
    connect(other, &QAction::triggered, this, [this] {
        unsigned bgr = unsigned(displaySettings().userMarkColor);
        if (chooseOtherColor && chooseOtherColor(bgr))
            chooseColor(bgr);
    });
    m_color->setMenu(m_colorMenu);
    chooseOtherColor = [this](unsigned &bgr) {
        const QColor c = QColorDialog::getColor(colorFromBgr(bgr), m_pane, "User mark color");
        // A cancelled dialog gives an invalid colour; `bgr` is then left untouched.
        if (!c.isValid())
            return false;
        bgr = toBgr(c);
        return true;
    };

    m_size = new QToolButton(pane);
    m_size->setObjectName("User mark size");
    m_size->setToolTip("User mark size");
    m_size->setFocusPolicy(Qt::NoFocus);
    m_size->setPopupMode(QToolButton::InstantPopup);
    m_size->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_sizeMenu = new QMenu(m_size);
    // Exclusive, so checking one size unchecks the others; refresh checks the current one.
    m_sizes = new QActionGroup(this);
    m_sizes->setExclusive(true);
    for (int i = 0; i < 4; ++i) {
        QAction *a = m_sizeMenu->addAction(kSizeTexts[i]);
        a->setCheckable(true);
        m_sizes->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { chooseSize(i); });
    }
    m_size->setMenu(m_sizeMenu);
    // Gives the buttons their icon, caption, check and visibility from the settings before first
    // shown.
    refresh();
}

void UserMarkButtons::chooseColor(unsigned bgr)
{
    // The high byte is cleared so only the colour reaches the settings.
    displaySettings().userMarkColor = int(bgr & 0x00FFFFFF);
    AppSettings::storeUserMarkSettings(displaySettings());
    refresh();
    emit changed();
}

void UserMarkButtons::chooseSize(int size)
{
    // Out-of-range sizes are pinned, e.g. 7 is stored as 3.
    displaySettings().userMarkSize = std::clamp(size, 0, 3);
    AppSettings::storeUserMarkSettings(displaySettings());
    refresh();
    emit changed();
}

void UserMarkButtons::refresh()
{
    const DisplaySettings &d = displaySettings();
    const bool shown = d.showUsers != 0;
    m_color->setVisible(shown);
    m_size->setVisible(shown);
    m_color->setIcon(swatch(colorFromBgr(unsigned(d.userMarkColor)), QSize(22, 12)));
    // Clamped again because the value indexes kSizeTexts and the four actions: a stored −1 shows
    // as "S".
    const int size = std::clamp(d.userMarkSize, 0, 3);
    m_size->setText(QString::fromLatin1(kSizeTexts[size]));
    m_sizes->actions().at(size)->setChecked(true);
}

void UserMarkButtons::place(double scale)
{
    // Scaled positions and sizes are truncated to whole pixels.
    const QSize size(int(kButtonSize.width() * scale), int(kButtonSize.height() * scale));
    m_color->setGeometry(QRect(QPoint(int(kColorAt.x() * scale), int(kColorAt.y() * scale)), size));
    m_size->setGeometry(QRect(QPoint(int(kSizeAt.x() * scale), int(kSizeAt.y() * scale)), size));
    m_color->setIconSize(QSize(int(22 * scale), int(12 * scale)));
    // Raised so the buttons stay above the pane's other children.
    m_color->raise();
    m_size->raise();
}

} // namespace velm
