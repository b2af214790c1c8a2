/*
 * Builds the picture pane: a CVelmImageView filling the widget, with tool buttons floated over its
 * top-left corner and the user-mark controls. Clicking a button runs its command on the view and
 * then re-reads which commands are enabled. The view's zoom-state signal triggers the same
 * refresh, and the desaturate button's pressed state mirrors the view. Icons are painted once at
 * the device pixel ratio, while button positions and sizes are rescaled by logical DPI on every
 * resize. Several of the view's signals are passed on unchanged as the pane's own.
 */
#include "shell/VelmImagePane.h"

#include "shell/UserMarkButtons.h"
#include "shell/VelmImageView.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace velm {

namespace {

// Button sides and the offsets stored in m_buttons are 96-DPI units that placeButtons scales; at
// 144 DPI the factor is 1.5, so a 22 button becomes 33 pixels.
constexpr int kButtonSize = 22; // at 96 DPI
constexpr int kIconSize = 16;

// The buttons' pictures, drawn in a 16 × 16 square.
void drawMagnifier(QPainter &p)
{
    p.setPen(QPen(QColor(40, 40, 40), 1.6));
    p.setBrush(QColor(235, 245, 255));
    p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
    p.setPen(QPen(QColor(40, 40, 40), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.3, 10.3), QPointF(14.5, 14.5));
}

// A small landscape: sky, sun and hills, in colour or in grey.
QPixmap shadeIcon(double ratio, bool grey)
{
    // The pixmap has kIconSize × ratio physical pixels, 32 × 32 at ratio 2, yet is drawn in 16 ×
    // 16 logical coordinates because of the device pixel ratio set next.
    QPixmap pixmap(int(kIconSize * ratio), int(kIconSize * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // In grey mode each colour becomes a hue-0, saturation-0 colour whose value is qGray's
    // luminance of the original.
    const auto tone = [grey](QColor c) { return grey ? QColor::fromHsv(0, 0, qGray(c.rgb())) : c; };
    p.setPen(QPen(QColor(40, 40, 40), 1.0));
    p.setBrush(tone(QColor(120, 190, 250)));
    p.drawRect(QRectF(0.5, 1.5, 15, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(tone(QColor(255, 200, 0)));
    p.drawEllipse(QPointF(11, 5), 2.2, 2.2);
    QPainterPath hills;
    hills.moveTo(1, 14);
    hills.lineTo(5, 7);
    hills.lineTo(8, 11);
    hills.lineTo(10, 9);
    hills.lineTo(15, 14);
    hills.closeSubpath();
    p.setBrush(tone(QColor(40, 150, 60)));
    p.drawPath(hills);
    return pixmap;
}

// Commands without a case below get a transparent blank icon of the same size.
QIcon commandIcon(int command, double ratio)
{
    if (command == CVelmImageView::kCmdDesaturate) {
        // Pressed, the button shows the picture as it is drawn now: in grey.
        QIcon icon;
        // The Off pixmap shows while the checkable button is released and the On pixmap while it
        // is checked, so the checked state alone picks the grey picture.
        icon.addPixmap(shadeIcon(ratio, false), QIcon::Normal, QIcon::Off);
        icon.addPixmap(shadeIcon(ratio, true), QIcon::Normal, QIcon::On);
        return icon;
    }
    QPixmap pixmap(int(kIconSize * ratio), int(kIconSize * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen mark(QColor(20, 60, 160), 1.6, Qt::SolidLine, Qt::RoundCap);
    switch (command) {
    case CVelmImageView::kCmdZoomIn:
        drawMagnifier(p);
        p.setPen(mark);
        p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
        p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
        break;
    case CVelmImageView::kCmdZoomOut:
        drawMagnifier(p);
        p.setPen(mark);
        p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
        break;
    case CVelmImageView::kCmdActualSize: {
        QFont font;
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(40, 40, 40));
        p.drawRect(QRectF(0.5, 2.5, 15, 11));
        p.drawText(QRectF(0, 2, 16, 12), Qt::AlignCenter, "1:1");
        break;
    }
    case CVelmImageView::kCmdFitToWindow: {
        p.setPen(QPen(QColor(40, 40, 40), 1.0));
        p.setBrush(QColor(235, 245, 255));
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        // Four arrows pointing at the corners.
        p.setPen(mark);
        const QPointF corners[] = {{1, 1}, {15, 1}, {15, 15}, {1, 15}};
        for (const QPointF &c : corners) {
            // Points from the corner toward the centre: for (15, 1) it gives (-1, 1), so the shaft
            // runs diagonally inward and the two 3-pixel barbs run along the icon's edges.
            const QPointF inward((c.x() < 8 ? 1 : -1), (c.y() < 8 ? 1 : -1));
            p.drawLine(c, c + 4 * inward);
            p.drawLine(c, c + QPointF(3 * inward.x(), 0));
            p.drawLine(c, c + QPointF(0, 3 * inward.y()));
        }
        break;
    }
    default:
        break;
    }
    return QIcon(pixmap);
}

} // namespace

CVelmImagePane::CVelmImagePane(CVelmDoc &doc, QWidget *parent)
    : QWidget(parent)
{
    setObjectName("PicturePane");
    m_view = new CVelmImageView(doc, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    // Offsets are 96-DPI positions inside the pane; zoom-out sits 22 units below zoom-in.
    addButton(CVelmImageView::kCmdZoomIn, "Zoom in", {8, 8});
    addButton(CVelmImageView::kCmdZoomOut, "Zoom out", {8, 30});
    addButton(CVelmImageView::kCmdActualSize, "Actual size", {40, 8});
    addButton(CVelmImageView::kCmdFitToWindow, "Fit to window", {62, 8});
    addButton(CVelmImageView::kCmdDesaturate, "Desaturate", {88, 8});
    // Only this button is checkable; updateButtons sets its checked state from the view.
    button(CVelmImageView::kCmdDesaturate)->setCheckable(true);
    m_userMarks = new UserMarkButtons(this);
    // A change to the marks needs only the view's viewport repainted.
    connect(m_userMarks, &UserMarkButtons::changed, m_view, [this] { m_view->viewport()->update(); });
    // Must come after m_userMarks is created, because placeButtons also places the mark controls.
    placeButtons();

    connect(m_view, &CVelmImageView::zoomStateChanged, this, &CVelmImagePane::updateButtons);
    connect(m_view, &CVelmImageView::messageText, this, &CVelmImagePane::messageText);
    connect(m_view, &CVelmImageView::firstPainted, this, &CVelmImagePane::firstPainted);
    connect(m_view, &CVelmImageView::pictureFileWanted, this, &CVelmImagePane::choosePictureFile);
    connect(m_view, &CVelmImageView::saturationChanged, this, &CVelmImagePane::saturationChanged);
    updateButtons();
}

QToolButton *CVelmImagePane::button(int command) const
{
    auto it = m_buttons.find(command);
    // Returns nullptr for a command that was never added.
    return it == m_buttons.end() ? nullptr : it->second.first;
}

void CVelmImagePane::addButton(int command, const QString &tip, QPoint at96)
{
    auto *button = new QToolButton(this);
    button->setToolTip(tip);
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(commandIcon(command, devicePixelRatioF()));
    button->setObjectName(tip);
    connect(button, &QToolButton::clicked, this, [this, command] {
        m_view->runCommand(command);
        // A command can change which commands apply, such as a zoom limit being reached, so the
        // enabled states are read again.
        updateButtons();
    });
    m_buttons[command] = {button, at96};
}

void CVelmImagePane::placeButtons()
{
    // Positions and sizes are for 96 DPI and grow with the screen's.
    const double s = logicalDpiX() / 96.0;
    for (auto &[command, entry] : m_buttons) {
        QToolButton *button = entry.first;
        // Each coordinate is truncated after scaling: an offset of 8 at 120 DPI gives int(10.0) =
        // 10, and the size 22 gives int(27.5) = 27.
        button->setGeometry(int(entry.second.x() * s), int(entry.second.y() * s), int(kButtonSize * s),
                            int(kButtonSize * s));
        button->setIconSize(QSize(int(kIconSize * s), int(kIconSize * s)));
        // The view was added to the layout first, so raising keeps each button stacked above it.
        button->raise();
    }
    m_userMarks->place(s);
}

void CVelmImagePane::updateButtons()
{
    for (auto &[command, entry] : m_buttons)
        entry.first->setEnabled(m_view->isCommandEnabled(command));
    // Shown pressed while the picture is drawn in grey, whoever changed it.
    button(CVelmImageView::kCmdDesaturate)->setChecked(m_view->isDesaturated());
}

void CVelmImagePane::documentChanged()
{
    // A new or changed picture can change which commands are enabled, so the buttons are refreshed
    // after the picture.
    m_view->refreshPicture();
    updateButtons();
}

void CVelmImagePane::viewOptionsChanged()
{
    // "Users" shows or hides the marks' two controls.
    m_userMarks->refresh();
    // The mark controls are refreshed before the view redraws with the new options.
    m_view->OnViewOptionsChanged();
}

void CVelmImagePane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void CVelmImagePane::choosePictureFile()
{
    // Only a pane whose owner opens pictures offers to choose one.
    if (!isSignalConnected(QMetaMethod::fromSignal(&CVelmImagePane::pictureFileChosen)))
        return;
    const QString path = QFileDialog::getOpenFileName(this, "Select Image File", QString(),
                                                      "Image Files (*.jpg *.png *.gif *.bmp)");
    // An empty path means the dialog was cancelled, and nothing is emitted.
    if (!path.isEmpty())
        emit pictureFileChosen(path);
}

} // namespace velm
