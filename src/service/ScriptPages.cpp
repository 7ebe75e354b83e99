#include "service/ScriptPages.h"

#include "core/Graphemes.h"

namespace {

constexpr int previewLength = 40;

} // namespace

ScriptPages::ScriptPages(QObject *parent) : QObject(parent) {}

void ScriptPages::updateUnsavedState(bool before)
{
    if (hasUnsavedChanges() != before)
        emit hasUnsavedChangesChanged();
}

void ScriptPages::setPages(const QStringList &pages)
{
    if (m_pages == pages)
        return;
    const bool before = hasUnsavedChanges();
    m_pages = pages;
    emit pagesChanged();
    updateUnsavedState(before);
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

void ScriptPages::replaceWithSaved(const QStringList &pages)
{
    const bool before = hasUnsavedChanges();
    if (m_pages != pages) {
        m_pages = pages;
        emit pagesChanged();
    }
    if (m_savedPages != pages) {
        m_savedPages = pages;
        emit savedPagesChanged();
    }
    updateUnsavedState(before);
    setCurrentPageIndex(0);
    setReadPages({});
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
        const pelquin::Graphemes clusters(t);
        if (clusters.count() > previewLength)
            previews.append(clusters.mid(0, previewLength).toString() + QChar(0x2026));
        else
            previews.append(t);
    }
    return previews;
}
