#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/IncrementalTextCounts.h"

#include <optional>
#include <vector>

// The script as pages: the pages being edited, the pages as last saved (or
// opened), the current page and the pages read in this round. A blank page
// (only white space) is never read. Main thread only.
class ScriptPages : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList pages READ pages WRITE setPages NOTIFY pagesChanged)
    Q_PROPERTY(int currentPageIndex READ currentPageIndex WRITE setCurrentPageIndex NOTIFY currentPageIndexChanged)
    Q_PROPERTY(QSet<int> readPages READ readPages WRITE setReadPages NOTIFY readPagesChanged)
    Q_PROPERTY(QStringList savedPages READ savedPages NOTIFY savedPagesChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)

public:
    // Starts with one empty page, saved as such.
    explicit ScriptPages(QObject *parent = nullptr);

    const QStringList &pages() const { return m_pages; }
    void setPages(const QStringList &pages);
    // One edit of a page: the `removed` code units at `position` become
    // `inserted`. Costs what changed, not the page; pageEdited() and then
    // pagesChanged() follow. An edit outside the page is ignored.
    void editPage(int index, int position, int removed, const QString &inserted);

    // Words of all pages, as scriptWordCount() counts them; kept up to date
    // from edits, so asking after each keystroke costs little.
    int wordCount() const;
    const QStringList &savedPages() const { return m_savedPages; }
    void setSavedPages(const QStringList &pages);
    bool hasUnsavedChanges() const { return m_pages != m_savedPages; }
    // Opened pages: they become both the pages and the saved pages (one
    // change of the unsaved state), on the first page with no read marks.
    void replaceWithSaved(const QStringList &pages);

    int currentPageIndex() const { return m_currentPageIndex; }
    void setCurrentPageIndex(int index);
    // Empty when the index is outside the pages.
    QString currentPageText() const;

    const QSet<int> &readPages() const { return m_readPages; }
    void setReadPages(const QSet<int> &pages);
    void markRead(int index);

    // The first page after the current one that is not blank.
    std::optional<int> nextReadablePage() const;
    bool hasNextPage() const { return nextReadablePage().has_value(); }
    bool isReadable(int index) const;

    // The pages trimmed and cut after forty characters (grapheme clusters)
    // with an ellipsis, for the prompter's page list.
    static QStringList pagePreviews(const QStringList &pages);

signals:
    // Sent by editPage() before pagesChanged().
    void pageEdited(int index, int position, int removed, int added);
    void pagesChanged();
    void savedPagesChanged();
    void hasUnsavedChangesChanged();
    void currentPageIndexChanged();
    void readPagesChanged();

private:
    void updateUnsavedState(bool before);
    void keepCounts(const QStringList &pages);

    QStringList m_pages{QString()};
    // Counts of m_pages, one per page, made when first asked for.
    mutable std::vector<std::optional<IncrementalTextCounts>> m_counts{1};
    QStringList m_savedPages{QString()};
    int m_currentPageIndex = 0;
    QSet<int> m_readPages;
};
