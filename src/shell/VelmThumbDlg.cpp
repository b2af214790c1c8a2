/*
 * Edits a document's thumbnail. A crop control shows the upright picture fitted into itself, with
 * the crop box drawn in yellow; the user moves or resizes the box, or resets it with a double
 * click. Two previews show the stored thumbnail and the newly made one, and a slider sets the JPEG
 * quality. CropGeometry maps boxes between picture and screen coordinates and keeps moves and
 * sizes inside the shown picture. Every crop or quality change remakes the new thumbnail. OK
 * writes the settings into the document, and writes the thumbnail file only after a successful
 * save.
 */
#include "shell/VelmThumbDlg.h"

#include "model/VelmDoc.h"
#include "model/VelmPicture.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace velm {

namespace {

constexpr int kThumb = CVelmDoc::kThumbnailSize;
const QColor kDarkGrey(64, 64, 64);
const QColor kCropYellow(255, 255, 0);

// Converts pixels at 96 DPI to device pixels, rounding down; for example scaled(4, 144) is 6.
int scaled(int pixels, int dpi)
{
    return pixels * dpi / 96;
}

// Maps a picture coordinate onto a screen span of `extent` pixels that starts at `origin`,
// multiplying in 64 bits so large values do not overflow. Example: origin 10, extent 300 and value
// 500 of size 1000 give 160. A size of zero or less maps to the origin.
int along(int origin, int extent, int value, int size)
{
    return size <= 0 ? origin : origin + int(qint64(extent) * value / size);
}

// Inverse of along: with the same numbers, 160 gives back 500, though truncation can lose a
// picture pixel. An empty extent gives 0.
int back(int origin, int extent, int value, int size)
{
    return extent <= 0 ? 0 : int(qint64(value - origin) * size / extent);
}

} // namespace

// ---------------------------------------------------------------- geometry

CropBox CropGeometry::toScreen(const CropBox &p) const
{
    const int w = screen.width(), h = screen.height();
    return {along(screen.l, w, p.l, picture.width()), along(screen.t, h, p.t, picture.height()),
            along(screen.l, w, p.r, picture.width()), along(screen.t, h, p.b, picture.height())};
}

CropBox CropGeometry::toPicture(const CropBox &s) const
{
    const int w = screen.width(), h = screen.height();
    return {back(screen.l, w, s.l, picture.width()), back(screen.t, h, s.t, picture.height()),
            back(screen.l, w, s.r, picture.width()), back(screen.t, h, s.b, picture.height())};
}

CropBox CropGeometry::moved(const CropBox &atPress, QPoint delta) const
{
    // The whole box is shifted by the mouse offset since the press, then pushed back inside the
    // screen area on each axis without changing its size.
    CropBox r{atPress.l + delta.x(), atPress.t + delta.y(), atPress.r + delta.x(), atPress.b + delta.y()};
    auto shift = [](int &lo, int &hi, int min, int max) {
        // Example: with a range of 10..310, box 0..100 becomes 10..110 and box 250..350 becomes
        // 210..310. A box wider than the range ends at the upper bound, with its low edge below
        // the lower bound.
        if (lo < min) {
            hi += min - lo;
            lo = min;
        }
        if (hi > max) {
            lo -= hi - max;
            hi = max;
        }
    };
    shift(r.l, r.r, screen.l, screen.r);
    shift(r.t, r.b, screen.t, screen.b);
    return r;
}

std::optional<CropBox> CropGeometry::sized(const CropBox &atPress, QPoint mouse) const
{
    // Sizing keeps the box's centre from the press and makes a square whose half side is the
    // mouse's larger distance from that centre along either axis. Example: centre (100,100) and
    // mouse (130,110) give a half side of 30, so the box is 70..130 on both axes. Squares that
    // leave the screen area, or have a half side below 1, are refused.
    const int cx = (atPress.l + atPress.r) / 2;
    const int cy = (atPress.t + atPress.b) / 2;
    const int half = std::max(std::abs(mouse.x() - cx), std::abs(mouse.y() - cy));
    const CropBox r{cx - half, cy - half, cx + half, cy + half};
    if (half < 1 || r.l < screen.l || r.t < screen.t || r.r > screen.r || r.b > screen.b)
        return std::nullopt;
    return r;
}

CropCursor CropGeometry::hitTest(const CropBox &r, QPoint pos, int m)
{
    const int x = pos.x(), y = pos.y();
    if (x > r.l + m && x < r.r - m && y > r.t + m && y < r.b - m)
        return CropCursor::Move;
    auto near = [m](int a, int b) { return std::abs(a - b) <= m; };
    // Corners are tested before edges: top-left and bottom-right size along one diagonal, the
    // other two corners along the other.
    if ((near(x, r.l) && near(y, r.t)) || (near(x, r.r) && near(y, r.b)))
        return CropCursor::SizeNWSE;
    if ((near(x, r.r) && near(y, r.t)) || (near(x, r.l) && near(y, r.b)))
        return CropCursor::SizeNESW;
    // An edge counts only within the box's span widened by the margin, so a point far along the
    // line of an edge is not a hit.
    const bool withinY = y >= r.t - m && y <= r.b + m;
    const bool withinX = x >= r.l - m && x <= r.r + m;
    if (withinY && (near(x, r.l) || near(x, r.r)))
        return CropCursor::SizeWE;
    if (withinX && (near(y, r.t) || near(y, r.b)))
        return CropCursor::SizeNS;
    return CropCursor::None;
}

// ---------------------------------------------------------------- crop control

CVelmThumbEditCtrl::CVelmThumbEditCtrl(QWidget *parent) : QWidget(parent)
{
    setObjectName("VelmThumbEditCtrl");
    setMouseTracking(true);
    setMinimumSize(320, 320);
    setCursor(Qt::ArrowCursor);
}

void CVelmThumbEditCtrl::setPicture(const VelmPicture *picture, const QRect &crop)
{
    // A null or empty picture is held as none, which shows "No image" and ignores the mouse. The
    // cached pixmap is dropped so that the next paint rescales.
    m_picture = picture && !picture->isNull() ? picture : nullptr;
    m_crop = CropBox::fromRect(crop);
    m_scaled = QPixmap();
    m_captured = false;
    update();
}

QSize CVelmThumbEditCtrl::displayedSize() const
{
    return m_picture ? m_picture->uprightSize() : QSize();
}

CropGeometry CVelmThumbEditCtrl::geometryNow() const
{
    CropGeometry g;
    g.picture = displayedSize();
    // The picture is fitted, keeping its aspect ratio, into the control inset by 4 pixels at 96
    // DPI, and is centred there. With no picture or no room, the screen box stays empty.
    const int inset = scaled(4, logicalDpiX());
    const QRect area = rect().adjusted(inset, inset, -inset, -inset);
    if (g.picture.isEmpty() || area.isEmpty())
        return g;
    const QSize extent = g.picture.scaled(area.size(), Qt::KeepAspectRatio);
    const int l = area.left() + (area.width() - extent.width()) / 2;
    const int t = area.top() + (area.height() - extent.height()) / 2;
    g.screen = {l, t, l + extent.width(), t + extent.height()};
    return g;
}

const QPixmap &CVelmThumbEditCtrl::scaledPicture(QSize extent)
{
    if (m_scaled.size() != extent) {
        // Scale the stored pixels first and turn only the small copy.
        const int o = m_picture->orientation();
        // Orientations 5 to 8 swap width and height when the image is turned upright, so the
        // stored image is scaled to the transposed size. The cache is rebuilt only when the size
        // on screen changes.
        const QSize stored = o >= 5 && o <= 8 ? extent.transposed() : extent;
        const QImage small = m_picture->image().scaled(stored, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled = QPixmap::fromImage(turnUpright(small, o));
    }
    return m_scaled;
}

void CVelmThumbEditCtrl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor face = palette().color(QPalette::Button);
    p.fillRect(rect(), face);
    p.setPen(kDarkGrey);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!m_picture) {
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, "No image");
        return;
    }
    const CropGeometry g = geometryNow();
    if (g.screen.isEmpty())
        return;
    p.drawPixmap(g.screen.l, g.screen.t, scaledPicture(QSize(g.screen.width(), g.screen.height())));
    // While the mouse is captured, the box being dragged is drawn as it stands. Otherwise the box
    // is recomputed from the picture crop, so it follows resizes.
    if (!m_captured)
        m_screenCrop = g.toScreen(m_crop);
    p.setPen(QPen(kCropYellow, 1));
    p.setBrush(Qt::NoBrush);
    // Width and height minus one keep the outline inside the box's right and bottom edges.
    p.drawRect(QRect(m_screenCrop.l, m_screenCrop.t, m_screenCrop.width() - 1, m_screenCrop.height() - 1));
}

void CVelmThumbEditCtrl::resizeEvent(QResizeEvent *)
{
    if (!m_captured)
        m_screenCrop = geometryNow().toScreen(m_crop);
}

void CVelmThumbEditCtrl::setCursorKind(CropCursor kind)
{
    // None keeps the last cursor, so the cursor stays as it was when the mouse moves off the box.
    if (kind == CropCursor::None || kind == m_cursor)
        return;
    m_cursor = kind;
    switch (kind) {
    case CropCursor::Move: setCursor(Qt::SizeAllCursor); break;
    case CropCursor::SizeNWSE: setCursor(Qt::SizeFDiagCursor); break;
    case CropCursor::SizeNESW: setCursor(Qt::SizeBDiagCursor); break;
    case CropCursor::SizeWE: setCursor(Qt::SizeHorCursor); break;
    case CropCursor::SizeNS: setCursor(Qt::SizeVerCursor); break;
    case CropCursor::None: break;
    }
}

void CVelmThumbEditCtrl::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_picture)
        return;
    // The cursor kind at the press decides, for the whole drag, whether the box moves or is sized.
    // The box and the mouse position at the press are the base that every later move is measured
    // from.
    m_screenCrop = geometryNow().toScreen(m_crop);
    setCursorKind(CropGeometry::hitTest(m_screenCrop, e->position().toPoint(), scaled(4, logicalDpiX())));
    m_pressPos = e->position().toPoint();
    m_pressCrop = m_screenCrop;
    m_captured = true;
}

void CVelmThumbEditCtrl::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        m_captured = false;
}

void CVelmThumbEditCtrl::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if (!m_picture)
        return;
    if (!m_captured) {
        setCursorKind(CropGeometry::hitTest(geometryNow().toScreen(m_crop), pos, scaled(4, logicalDpiX())));
        return;
    }
    const CropGeometry g = geometryNow();
    CropBox next = m_screenCrop;
    // Every sizing cursor resizes about the centre, whichever edge or corner was grabbed. A
    // refused size keeps the current box.
    if (m_cursor == CropCursor::Move)
        next = g.moved(m_pressCrop, pos - m_pressPos);
    else if (m_cursor != CropCursor::None) {
        if (const auto r = g.sized(m_pressCrop, pos))
            next = *r;
    }
    if (next == m_screenCrop)
        return;
    const QRect old = m_screenCrop.toRect();
    m_screenCrop = next;
    // The picture crop is taken back from the screen box, with back's rounding. Only the union of
    // the old and new boxes, widened by one pixel, is repainted.
    m_crop = g.toPicture(next);
    update((old | next.toRect()).adjusted(-1, -1, 1, 1));
    emit cropChanged();
}

void CVelmThumbEditCtrl::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_picture)
        return;
    // A double click resets the crop to the picture's default crop for the thumbnail size.
    m_crop = CropBox::fromRect(m_picture->defaultCrop(kThumb, kThumb));
    m_captured = false;
    m_screenCrop = geometryNow().toScreen(m_crop);
    update();
    emit cropChanged();
}

// ---------------------------------------------------------------- preview

CVelmThumbPreviewCtrl::CVelmThumbPreviewCtrl(int controlId, QWidget *parent) : QWidget(parent), m_id(controlId)
{
    setObjectName("VelmThumbPreviewCtrl");
}

QSize CVelmThumbPreviewCtrl::sizeHint() const
{
    const int side = scaled(kThumb + 2 * 6, logicalDpiX());
    return {side, scaled(kThumb + 2 * 6, logicalDpiY())};
}

void CVelmThumbPreviewCtrl::setPictures(const QList<QImage> &pictures)
{
    // Only the first three pictures are kept.
    m_pictures = pictures.mid(0, 3);
    update();
}

void CVelmThumbPreviewCtrl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    if (m_border) {
        p.setPen(kDarkGrey);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    QList<QImage> shown;
    for (const QImage &image : m_pictures)
        if (!image.isNull())
            shown << image;
    if (shown.isEmpty()) {
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, "No image");
        return;
    }
    const int dx = scaled(6, logicalDpiX()), dy = scaled(6, logicalDpiY());
    int w = 0, h = 0;
    for (int i = 0; i < shown.size(); ++i) {
        // Pictures are stacked with a 6-pixel step right and down, each at its size scaled to the
        // screen, and the stack as a whole is centred. Example: two 100-pixel-wide images at 96
        // DPI give w = 106.
        w = std::max(w, i * dx + scaled(shown[i].width(), logicalDpiX()));
        h = std::max(h, i * dy + scaled(shown[i].height(), logicalDpiY()));
    }
    const int x0 = (width() - w) / 2, y0 = (height() - h) / 2;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < shown.size(); ++i) {
        const QRect target(x0 + i * dx, y0 + i * dy, scaled(shown[i].width(), logicalDpiX()),
                           scaled(shown[i].height(), logicalDpiY()));
        p.drawImage(target, shown[i]);
    }
}

// ---------------------------------------------------------------- dialog

CVelmThumbDlg::CVelmThumbDlg(CVelmDoc &doc, const QString &documentTitle, std::function<bool()> save,
                             QWidget *parent)
    : QDialog(parent), m_doc(doc), m_save(std::move(save))
{
    setWindowTitle("Edit thumbnail for " + documentTitle);
    m_crop = new CVelmThumbEditCtrl(this);
    m_original = new CVelmThumbPreviewCtrl(1049, this);
    m_new = new CVelmThumbPreviewCtrl(1044, this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName("quality");
    m_originalLabel = new QLabel(this);
    m_newLabel = new QLabel(this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto *side = new QGridLayout;
    side->addWidget(new QLabel("Original", this), 0, 0);
    side->addWidget(new QLabel("New", this), 0, 1);
    side->addWidget(m_original, 1, 0);
    side->addWidget(m_new, 1, 1);
    side->addWidget(m_originalLabel, 2, 0);
    side->addWidget(m_newLabel, 2, 1);
    side->addWidget(new QLabel("Quality:", this), 3, 0, 1, 2);
    side->addWidget(m_slider, 4, 0, 1, 2);
    side->setRowStretch(5, 1);
    side->addWidget(buttons, 6, 0, 1, 2);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_crop, 1);
    layout->addLayout(side);
    resize(720, 440);

    // The original label shows the stored thumbnail's quality and byte count, read before anything
    // changes.
    const int quality = doc.thumbQuality();
    const qint64 stored = doc.thumbnailBytes();
    const VelmPicture *picture = doc.picture();
    if (picture && !picture->isNull()) {
        m_original->setPictures({doc.thumbnailImage()});
        QRect crop = doc.thumbRect();
        // A document without a stored crop starts from the picture's default crop.
        if (crop.isEmpty())
            crop = picture->defaultCrop(kThumb, kThumb);
        m_crop->setPicture(picture, crop);
    } else {
        // Without a picture, only the stored thumbnail, if there is one, is previewed.
        const QImage current = doc.thumbnailImage();
        if (!current.isNull())
            m_original->setPictures({current});
    }
    m_slider->setRange(0, 100);
    m_slider->setPageStep(10);
    m_slider->setValue(quality);
    m_originalLabel->setText(QString("Original: (%1%, %2 Bytes)").arg(quality).arg(stored));

    connect(m_crop, &CVelmThumbEditCtrl::cropChanged, this, &CVelmThumbDlg::makeNewThumbnail);
    connect(m_slider, &QSlider::valueChanged, this, &CVelmThumbDlg::makeNewThumbnail);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVelmThumbDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CVelmThumbDlg::reject);
    // The new thumbnail is made once here, so the preview and label are filled before any change.
    makeNewThumbnail();
}

void CVelmThumbDlg::makeNewThumbnail()
{
    const int quality = m_slider->value();
    QByteArray jpeg;
    if (const VelmPicture *picture = m_doc.picture())
        jpeg = picture->makeThumbnail(m_crop->cropRect(), kThumb, quality);
    // A thumbnail that fails to encode or decode counts as none: the preview is empty and the byte
    // count is 0.
    const QImage image = jpeg.isEmpty() ? QImage() : QImage::fromData(jpeg, "JPEG");
    m_newBytes = image.isNull() ? 0 : jpeg.size();
    m_new->setPictures(image.isNull() ? QList<QImage>{} : QList<QImage>{image});
    // repaint draws the preview at once instead of scheduling it.
    m_new->repaint();
    m_newLabel->setText(QString("New: (%1%, %2 Bytes)").arg(quality).arg(m_newBytes));
}

void CVelmThumbDlg::accept()
{
    m_doc.SetThumbnailSettings(m_slider->value(), m_crop->cropRect());
    // The thumbnail file belongs next to the saved document: without a save (failed
    // or cancelled) the settings stay in the document and no file is written.
    if (m_save && m_save())
        m_doc.SaveThumbnail();
    QDialog::accept();
}

} // namespace velm
