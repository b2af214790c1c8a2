#pragma once
// The picture of the map, upright and scaled to fit the pane, with the tie points
// marked. The scaled picture is cached until the pane's size or the picture changes.

#include <QImage>
#include <QWidget>

namespace velm {

class CVelmDoc;

class PicturePane : public QWidget {
    Q_OBJECT
public:
    explicit PicturePane(const CVelmDoc &doc, QWidget *parent = nullptr);

    // The picture or its points changed.
    void documentChanged();

signals:
    void firstPainted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect pictureRect() const;

    const CVelmDoc &m_doc;
    QImage m_scaled;
    bool m_painted = false;
};

} // namespace velm
