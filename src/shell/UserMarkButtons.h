#pragma once
// The two controls of the picture pane for the users' marks, shown only while the
// marks are: a colour button ("User mark color", a palette and "Other...") and a
// size button ("User mark size", S, M, L, XL) whose caption is the current size.
// A choice goes into the display settings (and the program's settings, where it is
// read at the next start) and the view redraws.

#include <QColor>
#include <QObject>

#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QToolButton;
class QWidget;

namespace velm {

// A colour as the settings store it, 0x00BBGGRR.
QColor colorFromBgr(unsigned bgr);

class UserMarkButtons : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kSizeTexts[4] = {"S  ", "M  ", "L  ", "XL "};

    explicit UserMarkButtons(QWidget *pane);

    QToolButton *colorButton() const { return m_color; }
    QToolButton *sizeButton() const { return m_size; }
    // The colour menu's entries: the palette, then "Other...".
    QMenu *colorMenu() const { return m_colorMenu; }
    QMenu *sizeMenu() const { return m_sizeMenu; }

    // Shows both while the users' marks are shown; the controls follow the settings.
    void refresh();
    // Places them at their 96-DPI positions scaled by `scale`.
    void place(double scale);

    // What "Other..." asks for; a colour dialog unless replaced (tests). Returns
    // false when nothing was chosen.
    std::function<bool(unsigned &bgr)> chooseOtherColor;

    // Stores a colour (0x00BBGGRR) or a size (0 to 3) as if chosen.
    void chooseColor(unsigned bgr);
    void chooseSize(int size);

signals:
    // A choice was made: the view redraws.
    void changed();

private:
    QWidget *m_pane;
    QToolButton *m_color = nullptr;
    QToolButton *m_size = nullptr;
    QMenu *m_colorMenu = nullptr;
    QMenu *m_sizeMenu = nullptr;
    QActionGroup *m_sizes = nullptr;
};

} // namespace velm
