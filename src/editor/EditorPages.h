#pragma once

#include <QWidget>

class QListView;
class QMenu;
class QPushButton;
class QuorbellService;

// The sidebar of the editor screen: one row per page of the script (its
// number, green once read, and a preview), the current page selected, and
// an "add page" button (off at the page limit). Every page operation is a
// direct change of the service's values. Rows are worked out and drawn only
// as they are shown.
class EditorPages : public QWidget
{
    Q_OBJECT

public:
    static constexpr int width = 160;

    explicit EditorPages(QuorbellService *service, QWidget *parent = nullptr);

    // One-line preview of a page: its first five words, at most thirty
    // characters.
    static QString pagePreview(const QString &text);

    // Appends an empty page and selects it.
    void addPage();
    // Deletes a page (only while there are two or more).
    void removePage(int index);
    // Makes a page the current one.
    void selectPage(int index);
    // The context menu of a row, acting on that row whichever page is
    // current; the caller owns it. Right-clicking a row opens it and
    // changes nothing else.
    QMenu *makePageContextMenu(int row);

    // Shows the service's pages, read marks and current page.
    void refresh();
    // An edit of one page changes only its row's preview.
    void refreshPreview(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // Sent before a selection, a deletion or the sidebar's own "add page":
    // running dictation is to stop first.
    void stopDictationRequested();
    // A page was appended and selected: the text view takes the caret.
    void pageAdded();

private:
    class Rows;
    class RowDelegate;

    QuorbellService *m_service;
    Rows *m_rows;
    QListView *m_list;
    RowDelegate *m_badges;
    QPushButton *m_add;
    bool m_refreshing = false;
};
