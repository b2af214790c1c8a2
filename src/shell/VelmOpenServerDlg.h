#pragma once
// "Server Maps": the server's map catalogue in the map list, ordered (own maps first,
// then the chosen key and direction, both kept in the settings) and filtered by
// words, "~word" leaving maps out. Hands the chosen maps to the caller.

#include "server/CatalogOrder.h"
#include "server/MapInfo.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace velm {

class CVelmsListBox;
class UserPrompt;

class CVelmOpenServerDlg : public QDialog {
    Q_OBJECT
public:
    // The words the filter box completes besides map names and keywords.
    static const QStringList &fixedCompletionWords();
    static constexpr const char *kHint = "Name, description, state etc.";

    CVelmOpenServerDlg(bool multipleSelection, const QString &buttonText, UserPrompt &prompt,
                       QWidget *parent = nullptr);

    // Fetches the catalogue (from the cache unless `refresh`) and shows all maps.
    // False when it could not be had (the reason has been shown).
    bool load(bool refresh);

    // Filters by the text now in the filter box (what Enter does).
    void applyFilter();
    void setSortMode(int mode);
    void toggleSortOrder();

    // The maps chosen with OK.
    const std::vector<MapInfo> &chosenMaps() const { return m_chosen; }
    // Every word the filter box completes.
    QStringList completionWords() const;

    QLineEdit *filterBox() const { return m_filter; }
    QComboBox *sortBox() const { return m_sort; }
    QToolButton *orderButton() const { return m_order; }
    CVelmsListBox *list() const { return m_list; }
    QPushButton *openButton() const { return m_open; }
    const CatalogOrder &order() const { return m_order_; }

public slots:
    void accept() override;

private:
    void showMaps();
    void updateCaption();
    void updateOrderButton();
    void updateOpenButton();
    // False (message shown) when a selected map is another creator's.
    bool checkAccess();

    UserPrompt &m_prompt;
    bool m_multiple;
    std::vector<MapInfo> m_maps;
    std::vector<MapInfo> m_chosen;
    size_t m_shown = 0;
    CatalogOrder m_order_;
    QLineEdit *m_filter;
    QComboBox *m_sort;
    QToolButton *m_order;
    CVelmsListBox *m_list;
    QPushButton *m_open;
};

} // namespace velm
