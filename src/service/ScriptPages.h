#pragma once

#include <QObject>
#include <QtGlobal>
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
    // A page new to the pages that holds a paragraph longer than
    // LongParagraphs::maxLength is taken with it broken into parts (the
    // editor would lay out the whole paragraph on every keystroke), and
    // with its overlong clusters cut; longParagraphsSplit() tells of the
    // breaks.
    void setPages(const QStringList &pages);
    // One edit of a page: the `removed` code units at `position` become
    // `inserted`. Costs what changed, not the page; pageEdited() and then
    // pagesChanged() follow. An edit outside the page is ignored.
    void editPage(int index, int position, int removed, const QString &inserted);

    // Words of all pages, as scriptWordCount() counts them; kept up to date
    // from edits, so asking after each keystroke costs little. A long page
    // new to the count is counted on a worker thread: until it is done
    // there is no total (nullopt), and wordCountChanged() follows.
    std::optional<int> wordCount() const;

    // Pages at least this long (UTF-16 units), and pages an edit inserted
    // this much into, are counted off the main thread.
    static constexpr int backgroundCountLength = 512 * 1024;
    const QStringList &savedPages() const { return m_savedPages; }
    void setSavedPages(const QStringList &pages);
    bool hasUnsavedChanges() const { return m_pages != m_savedPages; }
    // Opened pages: they become both the pages and the saved pages (one
    // change of the unsaved state), on the first page with no read marks.
    // A page with a long paragraph is broken as setPages() does, and the
    // broken page is the saved one: opening is not an edit.
    void replaceWithSaved(const QStringList &pages);

    // Line breaks put into long paragraphs since the user was last told
    // (longParagraphsTold()).
    int untoldParagraphBreaks() const { return m_untoldBreaks; }
    void longParagraphsTold() { m_untoldBreaks = 0; }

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
    // Long paragraphs of new pages were broken (after pagesChanged()).
    void longParagraphsSplit();
    // Sent by editPage() before pagesChanged().
    void pageEdited(int index, int position, int removed, int added);
    // A count that ran on a worker thread is in.
    void wordCountChanged();
    void pagesChanged();
    void savedPagesChanged();
    void hasUnsavedChangesChanged();
    void currentPageIndexChanged();
    void readPagesChanged();

private:
    void updateUnsavedState(bool before);
    void keepCounts(const QStringList &pages);
    // pages with the long paragraphs of its new pages broken; the breaks
    // made are added to m_untoldBreaks.
    QStringList withShortParagraphs(const QStringList &pages);

    QStringList m_pages{QString()};
    // Counts of a page, made when first asked for, or being made on a
    // worker with the stretch edited since (in the page as it is now:
    // [editedFrom, length - untouchedEnd); in the counted copy the same
    // start and end).
    struct PageCounts
    {
        std::optional<IncrementalTextCounts> counts;
        quint64 job = 0;
        int countedLength = 0;
        bool edited = false;
        int editedFrom = 0;
        int untouchedEnd = 0;
    };
    void countOnWorker(qsizetype index) const;
    void copyOnWorker(qsizetype index);
    // A long page shared with another holder (a worker counting or storing
    // it, a view's copy) is copied by its next edit. Into fresh memory that
    // costs the window a page fault per 4 kB, some 200 ms for the longest
    // page: the edit writes into m_spare instead, memory a worker touched
    // beforehand, big enough for the longest page and some typing.
    void keepSpare();
    bool editIntoSpare(QString &page, int position, int removed, const QString &inserted);
    void workerCounted(quint64 job, const IncrementalTextCounts &counts);

    mutable std::vector<PageCounts> m_counts{1};
    mutable quint64 m_lastJob = 0;
    QStringList m_savedPages{QString()};
    int m_currentPageIndex = 0;
    QSet<int> m_readPages;
    int m_untoldBreaks = 0;
    QString m_spare;
    quint64 m_spareJob = 0;
    bool m_spareComing = false;
};
