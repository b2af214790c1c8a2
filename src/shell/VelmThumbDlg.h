#pragma once
// The thumbnail editor: the user picks the square part of the picture that becomes
// the map's 96 × 96 thumbnail and its JPEG quality, comparing the current thumbnail
// with the new one and their sizes in bytes.

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;

namespace velm {

class CVelmDoc;
class VelmPicture;

// Rectangles as left, top, right, bottom with right and bottom outside, in the
// integer arithmetic the crop control uses on screen and in picture pixels.
struct CropBox {
    int l = 0, t = 0, r = 0, b = 0;
    bool operator==(const CropBox &) const = default;
    int width() const { return r - l; }
    int height() const { return b - t; }
    bool isEmpty() const { return r <= l || b <= t; }
    static CropBox fromRect(const QRect &q) { return {q.left(), q.top(), q.left() + q.width(), q.top() + q.height()}; }
    QRect toRect() const { return QRect(l, t, r - l, b - t); }
};

// What the mouse would do at a place over the crop rectangle.
enum class CropCursor { None, Move, SizeNWSE, SizeNESW, SizeWE, SizeNS };

// The crop control's geometry: the upright picture of `picture` size shown in
// `screen`, and the rules of moving and sizing the crop rectangle on screen.
struct CropGeometry {
    QSize picture;  // displayed picture size in pixels
    CropBox screen; // displayed picture on screen

    CropBox toScreen(const CropBox &p) const;
    CropBox toPicture(const CropBox &s) const;
    // The rectangle at the press moved by `delta`, pushed back inside the picture.
    CropBox moved(const CropBox &atPress, QPoint delta) const;
    // A square around the centre of the rectangle at the press reaching the mouse;
    // nothing when it would leave the picture.
    std::optional<CropBox> sized(const CropBox &atPress, QPoint mouse) const;
    // The cursor at `pos` over the screen rectangle `r` (`margin` pixels of grip).
    static CropCursor hitTest(const CropBox &r, QPoint pos, int margin);
};

// The picture and the crop rectangle on it, in the picture's displayed orientation.
class CVelmThumbEditCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kControlId = 1043;

    explicit CVelmThumbEditCtrl(QWidget *parent = nullptr);

    // `picture` may be null ("No image"). `crop` is in displayed picture pixels.
    void setPicture(const VelmPicture *picture, const QRect &crop);
    QRect cropRect() const { return m_crop.toRect(); }
    // The displayed picture and the crop rectangle on screen as now laid out.
    CropGeometry geometryNow() const;
    CropBox screenCrop() const { return m_screenCrop; }
    CropCursor cursorKind() const { return m_cursor; }

signals:
    // The crop rectangle changed.
    void cropChanged();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;

private:
    QSize displayedSize() const;
    void setCursorKind(CropCursor kind);
    const QPixmap &scaledPicture(QSize extent);

    const VelmPicture *m_picture = nullptr;
    CropBox m_crop;
    CropBox m_screenCrop;
    CropBox m_pressCrop;
    QPoint m_pressPos;
    bool m_captured = false;
    CropCursor m_cursor = CropCursor::None;
    QPixmap m_scaled;
};

// A stack of up to three small pictures at their own size, or "No image".
class CVelmThumbPreviewCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CVelmThumbPreviewCtrl(int controlId, QWidget *parent = nullptr);
    void setPictures(const QList<QImage> &pictures);
    const QList<QImage> &pictures() const { return m_pictures; }
    void setBorder(bool border) { m_border = border; update(); }
    int controlId() const { return m_id; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_id;
    bool m_border = true;
    QList<QImage> m_pictures;
};

class CVelmThumbDlg : public QDialog {
    Q_OBJECT
public:
    // `save` is the framework's save of the document (it may ask for a file name);
    // it answers whether the document was saved.
    CVelmThumbDlg(CVelmDoc &doc, const QString &documentTitle, std::function<bool()> save,
                  QWidget *parent = nullptr);

    CVelmThumbEditCtrl *cropControl() const { return m_crop; }
    CVelmThumbPreviewCtrl *originalPreview() const { return m_original; }
    CVelmThumbPreviewCtrl *newPreview() const { return m_new; }
    QSlider *qualitySlider() const { return m_slider; }
    QLabel *originalLabel() const { return m_originalLabel; }
    QLabel *newLabel() const { return m_newLabel; }
    // Size in bytes of the thumbnail made last (0 when it could not be made).
    qint64 newBytes() const { return m_newBytes; }

    void accept() override;

private:
    void makeNewThumbnail();

    CVelmDoc &m_doc;
    std::function<bool()> m_save;
    CVelmThumbEditCtrl *m_crop;
    CVelmThumbPreviewCtrl *m_original;
    CVelmThumbPreviewCtrl *m_new;
    QSlider *m_slider;
    QLabel *m_originalLabel;
    QLabel *m_newLabel;
    qint64 m_newBytes = 0;
};

} // namespace velm
