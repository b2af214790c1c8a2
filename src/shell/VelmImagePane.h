#pragma once
// The picture pane: the picture view with its zoom buttons floating over the
// view's top-left corner.

#include <QWidget>

#include <map>

class QToolButton;

namespace velm {

class CVelmDoc;
class CVelmImageView;
class UserMarkButtons;

class CVelmImagePane : public QWidget {
    Q_OBJECT
public:
    explicit CVelmImagePane(CVelmDoc &doc, QWidget *parent = nullptr);

    CVelmImageView *view() const { return m_view; }
    // The button of a view command (zoom in, zoom out, actual size, fit to window,
    // desaturate).
    QToolButton *button(int command) const;
    // The colour and size controls of the users' marks.
    UserMarkButtons *userMarkButtons() const { return m_userMarks; }

    // The document was replaced or changed as a whole.
    void documentChanged();
    // A view toggle changed: the view redraws with it.
    void viewOptionsChanged();
    // Enables each button by its command's state.
    void updateButtons();

signals:
    // A text for the status bar; empty for the idle text.
    void messageText(const QString &text);
    // The user chose a picture to open from the empty view.
    void pictureFileChosen(const QString &path);
    void firstPainted();
    // Desaturate changed the document.
    void saturationChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void addButton(int command, const QString &tip, QPoint at96);
    void placeButtons();
    void choosePictureFile();

    CVelmImageView *m_view = nullptr;
    UserMarkButtons *m_userMarks = nullptr;
    // Each button with its top-left at 96 DPI.
    std::map<int, std::pair<QToolButton *, QPoint>> m_buttons;
};

} // namespace velm
