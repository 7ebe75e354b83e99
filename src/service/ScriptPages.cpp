#include "service/ScriptPages.h"

#include "core/Graphemes.h"
#include "core/LongParagraphs.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace {

constexpr int previewLength = 40;
// What the spare holds beyond the longest page: the typing of a while.
constexpr qsizetype spareRoom = 64 * 1024;

} // namespace

ScriptPages::ScriptPages(QObject *parent) : QObject(parent) {}

void ScriptPages::updateUnsavedState(bool before)
{
    if (hasUnsavedChanges() != before)
        emit hasUnsavedChangesChanged();
}

namespace {

// The same string data, not merely equal text.
bool isSameString(const QString &a, const QString &b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

} // namespace

void ScriptPages::keepCounts(const QStringList &pages)
{
    // Pages that are still the same string keep their counts; a page moved
    // by an insertion or a deletion is found where it went.
    std::vector<PageCounts> counts(size_t(pages.size()));
    size_t from = 0;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        for (size_t j = from; j < m_counts.size() && j < size_t(m_pages.size()) && j <= size_t(i) + 1; ++j) {
            if ((m_counts[j].counts || m_counts[j].job) && isSameString(m_pages.at(qsizetype(j)), pages.at(i))) {
                counts[size_t(i)] = std::move(m_counts[j]);
                from = j + 1;
                break;
            }
        }
    }
    m_counts = std::move(counts);
}

QStringList ScriptPages::withShortParagraphs(const QStringList &pages)
{
    QStringList taken = pages;
    // The line breaks and cuts put in do not count against the script's
    // limit (ScriptLimits), so a page is broken however long it is.
    for (qsizetype i = 0; i < taken.size(); ++i) {
        // A page that is still one of the pages (or moved by one, as adding
        // or removing a page moves it) was taken before.
        const QString &page = taken.at(i);
        bool known = false;
        for (qsizetype j = std::max<qsizetype>(0, i - 1); j <= i + 1 && j < m_pages.size() && !known; ++j)
            known = isSameString(m_pages.at(j), page);
        if (known || !LongParagraphs::needsSplit(page))
            continue;
        LongParagraphs::Result split = LongParagraphs::split(page);
        m_untoldBreaks += split.breaks;
        taken[i] = std::move(split.text);
    }
    return taken;
}

void ScriptPages::setPages(const QStringList &pages)
{
    if (m_pages == pages)
        return;
    const int untold = m_untoldBreaks;
    const QStringList taken = withShortParagraphs(pages);
    const bool before = hasUnsavedChanges();
    keepCounts(taken);
    m_pages = taken;
    keepSpare();
    emit pagesChanged();
    updateUnsavedState(before);
    if (m_untoldBreaks != untold)
        emit longParagraphsSplit();
}

void ScriptPages::editPage(int index, int position, int removed, const QString &inserted)
{
    if (index < 0 || index >= m_pages.size())
        return;
    const qsizetype length = m_pages.at(index).size();
    if (position < 0 || removed < 0 || position > length || removed > length - position)
        return;
    if (removed == 0 && inserted.isEmpty())
        return;
    if (inserted.size() == removed && QStringView(m_pages.at(index)).mid(position, removed) == inserted)
        return;
    const bool before = hasUnsavedChanges();
    QString &page = m_pages[index];
    PageCounts &counts = m_counts[size_t(index)];
    if (counts.job) {
        // Counted on a worker meanwhile: remember the stretch to recount.
        const int untouched = int(length) - position - removed;
        counts.editedFrom = counts.edited ? std::min(counts.editedFrom, position) : position;
        counts.untouchedEnd = counts.edited ? std::min(counts.untouchedEnd, untouched) : untouched;
        counts.edited = true;
    }
    if (!editIntoSpare(page, position, removed, inserted))
        page.replace(position, removed, inserted);
    if (inserted.size() >= backgroundCountLength || removed >= backgroundCountLength)
        keepSpare();
    if (counts.counts && inserted.size() >= backgroundCountLength) {
        // A long paste is counted anew on a worker, like a long new page:
        // the window never waits for its words.
        counts.counts.reset();
        countOnWorker(index);
    } else if (counts.counts) {
        counts.counts->edit(page, position, removed, int(inserted.size()));
    }
    emit pageEdited(index, position, removed, int(inserted.size()));
    emit pagesChanged();
    updateUnsavedState(before);
}

std::optional<int> ScriptPages::wordCount() const
{
    int total = 0;
    bool complete = true;
    for (qsizetype i = 0; i < m_pages.size(); ++i) {
        PageCounts &page = m_counts[size_t(i)];
        if (!page.counts && !page.job) {
            if (m_pages.at(i).size() < backgroundCountLength)
                page.counts.emplace(m_pages.at(i), IncrementalTextCounts::words);
            else
                countOnWorker(i);
        }
        if (page.counts)
            total += page.counts->wordCount();
        else
            complete = false;
    }
    if (!complete)
        return std::nullopt;
    return total;
}

void ScriptPages::countOnWorker(qsizetype index) const
{
    PageCounts &page = m_counts[size_t(index)];
    page.job = ++m_lastJob;
    page.countedLength = int(m_pages.at(index).size());
    page.edited = false;
    // The worker reads its own reference to the text; an edit meanwhile
    // changes a copy of it, not the text being counted.
    auto *watcher = new QFutureWatcher<IncrementalTextCounts>(const_cast<ScriptPages *>(this));
    const quint64 job = page.job;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        const_cast<ScriptPages *>(this)->workerCounted(job, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        [text = m_pages.at(index)] { return IncrementalTextCounts(text, IncrementalTextCounts::words); }));
}

void ScriptPages::workerCounted(quint64 job, const IncrementalTextCounts &counts)
{
    for (size_t i = 0; i < m_counts.size(); ++i) {
        PageCounts &page = m_counts[i];
        if (page.job != job)
            continue;
        page.job = 0;
        page.counts = counts;
        if (page.edited) {
            // Everything typed while the worker counted, as one edit.
            const int length = int(m_pages.at(qsizetype(i)).size());
            page.counts->edit(m_pages.at(qsizetype(i)), page.editedFrom,
                              page.countedLength - page.untouchedEnd - page.editedFrom,
                              length - page.untouchedEnd - page.editedFrom);
        }
        emit wordCountChanged();
        return;
    }
}

void ScriptPages::copyOnWorker(qsizetype index)
{
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, index, original = m_pages.at(index)] {
        watcher->deleteLater();
        // Taken only while the page is still that string.
        if (index < m_pages.size() && isSameString(m_pages.at(index), original))
            m_pages[index] = watcher->result();
    });
    watcher->setFuture(QtConcurrent::run([original = m_pages.at(index)] {
        QString copy;
        copy.reserve(original.size() + 64 * 1024); // room for typing
        copy.append(original);
        return copy;
    }));
}

bool ScriptPages::editIntoSpare(QString &page, int position, int removed, const QString &inserted)
{
    if (page.size() < backgroundCountLength || page.isDetached())
        return false;
    const qsizetype length = page.size() - removed + inserted.size();
    if (m_spare.capacity() < length) {
        keepSpare();
        return false;
    }
    QString edited = std::exchange(m_spare, QString());
    edited.resize(0); // keeps its memory
    edited.append(QStringView(page).first(position));
    edited.append(inserted);
    edited.append(QStringView(page).sliced(position + removed));
    page = std::move(edited);
    keepSpare();
    return true;
}

void ScriptPages::keepSpare()
{
    qsizetype longest = 0;
    for (const QString &page : std::as_const(m_pages))
        longest = std::max(longest, page.size());
    if (longest < backgroundCountLength) {
        m_spare = QString();
        ++m_spareJob;
        m_spareComing = false;
        return;
    }
    // One on its way is looked at again when it comes.
    if (m_spareComing || m_spare.capacity() >= longest + spareRoom / 2)
        return;
    m_spareComing = true;
    const quint64 job = ++m_spareJob;
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        if (job != m_spareJob)
            return;
        m_spareComing = false;
        // Taken, not shared with the watcher: an edit writes into it as it is.
        m_spare = watcher->future().takeResult();
        keepSpare();
    });
    watcher->setFuture(QtConcurrent::run([capacity = longest + spareRoom] {
        // Written once, so its memory is there before the window needs it.
        QString spare(capacity, u' ');
        spare.resize(0);
        return spare;
    }));
}

void ScriptPages::setSavedPages(const QStringList &pages)
{
    if (m_savedPages == pages)
        return;
    const bool before = hasUnsavedChanges();
    m_savedPages = pages;
    emit savedPagesChanged();
    updateUnsavedState(before);
}

void ScriptPages::replaceWithSaved(const QStringList &opened)
{
    const bool before = hasUnsavedChanges();
    const int untold = m_untoldBreaks;
    const QStringList pages = withShortParagraphs(opened);
    if (m_pages != pages) {
        keepCounts(pages);
        m_pages = pages;
        keepSpare();
        emit pagesChanged();
    }
    // Opening is not editing: the pages as taken, long paragraphs broken,
    // are the saved ones. The file stays as it is until the user saves.
    if (m_savedPages != m_pages) {
        m_savedPages = m_pages;
        emit savedPagesChanged();
    }
    // A long page is one string with the saved page: the first keystroke
    // would copy all of it. A worker makes the copy beforehand.
    for (qsizetype i = 0; i < m_pages.size(); ++i) {
        if (m_pages.at(i).size() >= backgroundCountLength && isSameString(m_pages.at(i), m_savedPages.at(i)))
            copyOnWorker(i);
    }
    updateUnsavedState(before);
    setCurrentPageIndex(0);
    setReadPages({});
    if (m_untoldBreaks != untold)
        emit longParagraphsSplit();
}

void ScriptPages::setCurrentPageIndex(int index)
{
    if (m_currentPageIndex == index)
        return;
    m_currentPageIndex = index;
    emit currentPageIndexChanged();
}

QString ScriptPages::currentPageText() const
{
    if (m_currentPageIndex < 0 || m_currentPageIndex >= m_pages.size())
        return QString();
    return m_pages.at(m_currentPageIndex);
}

void ScriptPages::setReadPages(const QSet<int> &pages)
{
    if (m_readPages == pages)
        return;
    m_readPages = pages;
    emit readPagesChanged();
}

void ScriptPages::markRead(int index)
{
    QSet<int> read = m_readPages;
    read.insert(index);
    setReadPages(read);
}

bool ScriptPages::isReadable(int index) const
{
    return index >= 0 && index < m_pages.size() && !m_pages.at(index).trimmed().isEmpty();
}

std::optional<int> ScriptPages::nextReadablePage() const
{
    for (qsizetype i = qsizetype(m_currentPageIndex) + 1; i < m_pages.size(); ++i) {
        if (isReadable(int(i)))
            return int(i);
    }
    return std::nullopt;
}

QStringList ScriptPages::pagePreviews(const QStringList &pages)
{
    QStringList previews;
    previews.reserve(pages.size());
    for (const QString &page : pages) {
        const QString t = page.trimmed();
        // One cluster more tells whether the page is longer than its preview.
        const QStringView lead = pelquin::leadingGraphemes(t, previewLength + 1);
        if (lead.size() < t.size() || pelquin::graphemeCount(lead) > previewLength)
            previews.append(pelquin::leadingGraphemes(lead, previewLength).toString() + QChar(0x2026));
        else
            previews.append(t);
    }
    return previews;
}
