/*
 * Implements the setters of the prompter's state, which compare, store and then signal, and the
 * conversion between the inspector enum and its text form. Setters call their listeners only for a
 * different value, so a listener that writes the same value back doesn't start a loop.
 */
#include "overlay/OverlayContent.h"

namespace {

// Stores value and notifies only on a real change.
template <typename T, typename Signal>
void assign(OverlayContent *self, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    // Stored before the signal goes out, because the signals carry no value and listeners read the
    // getter.
    field = value;
    emit(self->*signal)();
}

} // namespace

QString rawValue(PelquinOverlayInspector inspector)
{
    return inspector == PelquinOverlayInspector::text ? QStringLiteral("text") : QStringLiteral("none");
}

// Reverses rawValue. The match is exact and case-sensitive; other text, the empty string included,
// gives nullopt, so the caller chooses the fallback.
std::optional<PelquinOverlayInspector> pelquinOverlayInspectorFromRaw(const QString &raw)
{
    if (raw == QLatin1String("none"))
        return PelquinOverlayInspector::none;
    if (raw == QLatin1String("text"))
        return PelquinOverlayInspector::text;
    return std::nullopt;
}

OverlayContent::OverlayContent(QObject *parent) : QObject(parent) {}

void OverlayContent::setWords(const QStringList &words)
{
    // Equal words change nothing, but the list handed in is kept: it is the
    // session page's own, by which its prepared offsets are found.
    if (words == m_words) {
        // QStringList is implicitly shared: this assignment makes m_words share the data of the
        // list handed in, though the contents compare equal.
        m_words = words;
        return;
    }
    m_words = words;
    emit wordsChanged();
}
void OverlayContent::setParagraphBreakBeforeWordIndices(const QSet<int> &indices)
{
    assign(this, m_paragraphBreaks, indices, &OverlayContent::paragraphBreakBeforeWordIndicesChanged);
}
void OverlayContent::setTotalCharCount(int count) { assign(this, m_totalCharCount, count, &OverlayContent::totalCharCountChanged); }
void OverlayContent::setHasNextPage(bool value) { assign(this, m_hasNextPage, value, &OverlayContent::hasNextPageChanged); }
void OverlayContent::setTimerWordProgress(double progress)
{
    assign(this, m_timerWordProgress, progress, &OverlayContent::timerWordProgressChanged);
}
void OverlayContent::setIsPlaybackPaused(bool paused)
{
    assign(this, m_isPlaybackPaused, paused, &OverlayContent::isPlaybackPausedChanged);
}
void OverlayContent::setInspector(PelquinOverlayInspector inspector)
{
    assign(this, m_inspector, inspector, &OverlayContent::inspectorChanged);
}
void OverlayContent::setEditDraft(const QString &draft) { assign(this, m_editDraft, draft, &OverlayContent::editDraftChanged); }
// No error and an empty error text are different values, so going from one to the other notifies.
void OverlayContent::setEditError(const std::optional<QString> &error)
{
    assign(this, m_editError, error, &OverlayContent::editErrorChanged);
}
void OverlayContent::setReadingLayoutRevision(int revision)
{
    assign(this, m_readingLayoutRevision, revision, &OverlayContent::readingLayoutRevisionChanged);
}
void OverlayContent::setPageCount(int count) { assign(this, m_pageCount, count, &OverlayContent::pageCountChanged); }
void OverlayContent::setCurrentPageIndex(int index)
{
    assign(this, m_currentPageIndex, index, &OverlayContent::currentPageIndexChanged);
}
void OverlayContent::setPagePreviews(const QStringList &previews)
{
    assign(this, m_pagePreviews, previews, &OverlayContent::pagePreviewsChanged);
}
void OverlayContent::setShowPagePicker(bool show) { assign(this, m_showPagePicker, show, &OverlayContent::showPagePickerChanged); }
// Asking twice for the same page notifies once. The value has to change in between, for instance
// back to nullopt, before the same index is announced again.
void OverlayContent::setJumpToPageIndex(const std::optional<int> &index)
{
    assign(this, m_jumpToPageIndex, index, &OverlayContent::jumpToPageIndexChanged);
}
