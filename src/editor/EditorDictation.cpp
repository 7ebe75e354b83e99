#include "editor/EditorDictation.h"

#include "platform/Clock.h"

#include "core/Graphemes.h"
#include "core/Presets.h"
#include "voice/DictationManager.h"


#include <algorithm>

EditorDictation::EditorDictation(DictationManager *manager, Page page, pelquin::Clock *clock, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_page(std::move(page))
    , m_highlightClearTimer((clock ? *clock : pelquin::Clock::system()).makeTimer([this] {
        setHighlightRange(std::nullopt);
    }, false))
{
    // The callbacks point back here; they must not outlive this object.
    connect(manager, &QObject::destroyed, this, [this] { m_manager = nullptr; });
}

EditorDictation::~EditorDictation()
{
    if (m_manager) {
        m_manager->onTextUpdate = nullptr;
        m_manager->onNewSegment = nullptr;
    }
}

bool EditorDictation::isActive() const
{
    return m_manager && (m_manager->isRecording() || m_manager->isStarting());
}

void EditorDictation::startRecording()
{
    if (!m_manager)
        return;
    m_lastRawSpokenLength = 0;
    m_spokenSkipOffset = 0;
    beginNewSegment();
    m_manager->onNewSegment = [this] { handleNewSegment(); };
    m_manager->onTextUpdate = [this](const QString &text) { handleTextUpdate(text); };
    // The editor always dictates with the system recogniser, whatever engine
    // voice following uses.
    m_manager->start(SpeechEngine::apple);
}

void EditorDictation::stopRecording()
{
    m_highlightClearTimer->stop();
    setHighlightRange(std::nullopt);
    if (!m_manager)
        return;
    m_manager->stop();
    m_manager->onTextUpdate = nullptr;
    m_manager->onNewSegment = nullptr;
}

void EditorDictation::handleNewSegment()
{
    m_lastRawSpokenLength = 0;
    m_spokenSkipOffset = 0;
    beginNewSegment();
}

void EditorDictation::beginNewSegment()
{
    const std::optional<QString> page = m_page.read();
    if (!page)
        return;
    const pelquin::Graphemes p(*page);
    const int c = std::min(p.count(), p.fromUtf16(m_editorCaretPosition));
    // Whatever the running transcript holds now belongs to the segment before.
    m_spokenSkipOffset = m_lastRawSpokenLength;
    const QStringView before = c > 0 ? p.at(c - 1) : QStringView();
    m_segmentNeedsSeparator = c > 0 && before != u" " && before != u"\n";
    m_segmentStart = c;
    m_segmentLength = 0;
    m_segmentStartUtf16 = p.toUtf16(c);
    m_written.clear();
}

void EditorDictation::handleTextUpdate(const QString &transcript)
{
    const pelquin::Graphemes spoken(transcript);
    m_lastRawSpokenLength = spoken.count();
    if (m_spokenSkipOffset >= spoken.count())
        return;
    // The blank that parted the skipped words from the new ones in the
    // transcript is not written: the segment brings its own separator.
    QStringView added = spoken.mid(m_spokenSkipOffset, spoken.count() - m_spokenSkipOffset);
    while (!added.isEmpty() && added.front().isSpace())
        added = added.mid(1);
    if (added.isEmpty())
        return;

    std::optional<QString> page = m_page.read();
    if (!page)
        return;
    const QString written = m_segmentNeedsSeparator ? u' ' + added.toString() : added.toString();
    const int start = m_segmentStartUtf16;
    if (start + m_written.size() > page->size() || QStringView(*page).mid(start, m_written.size()) != m_written
        || (start < page->size() && page->at(start).isLowSurrogate())) {
        // The page changed under the segment: found again by characters.
        spliceWhole(*page, written);
        return;
    }
    // The page still holds the segment where it was written: replaced as
    // one edit.
    const int old = m_segmentLength;
    const int oldUtf16 = int(m_written.size());
    m_segmentLength = pelquin::graphemeCount(written);
    m_written = written;
    const int end = start + int(written.size());
    // Only what this update added beyond the previous length flashes.
    std::optional<TextRange> flash;
    if (m_segmentLength > old) {
        const int from = start + pelquin::Graphemes(written).toUtf16(old);
        flash = TextRange{from, end - from};
    }
    if (m_page.edit) {
        // Not held while it is edited: the edit would copy all of it.
        page.reset();
        m_page.edit(start, oldUtf16, written, flash);
    } else {
        QString text = std::move(*page);
        page.reset();
        text.replace(start, oldUtf16, written);
        m_page.write(text);
    }
    if (flash)
        setHighlightRange(flash);
    setCaretRequest(end);
    m_highlightClearTimer->start(std::chrono::milliseconds(highlightClearMs));
}

void EditorDictation::spliceWhole(const QString &page, const QString &written)
{
    // Take out the segment as the previous update wrote it.
    const pelquin::Graphemes before(page);
    const int s = std::min(before.count(), m_segmentStart);
    const int e = s + std::min(before.count() - s, m_segmentLength);
    QString text = page;
    text.remove(before.toUtf16(s), before.toUtf16(e) - before.toUtf16(s));

    // A page that shrank under the segment moves it to the page's end, so the
    // flash and the caret land on what was written.
    const pelquin::Graphemes remaining(text);
    m_segmentStart = std::min(remaining.count(), m_segmentStart);
    m_segmentStartUtf16 = remaining.toUtf16(m_segmentStart);
    text.insert(m_segmentStartUtf16, written);

    const int old = m_segmentLength;
    m_segmentLength = pelquin::graphemeCount(written);
    m_written = written;
    m_page.write(text);

    const pelquin::Graphemes after(text);
    if (m_segmentLength > old) {
        // Only what this update added beyond the previous length flashes.
        const int from = after.toUtf16(m_segmentStart + old);
        setHighlightRange(TextRange{from, after.toUtf16(m_segmentStart + m_segmentLength) - from});
    }
    setCaretRequest(after.toUtf16(m_segmentStart + m_segmentLength));
    m_highlightClearTimer->start(std::chrono::milliseconds(highlightClearMs));
}

void EditorDictation::setEditorCaretPosition(int utf16Position)
{
    m_editorCaretPosition = utf16Position;
    if (!isActive())
        return;
    // The move that follows the dictated text lands exactly behind the
    // segment, known without measuring the page.
    const std::optional<QString> page = m_page.read();
    if (!page)
        return;
    if (utf16Position == m_segmentStartUtf16 + m_written.size() && utf16Position <= page->size()
        && QStringView(*page).mid(m_segmentStartUtf16, m_written.size()) == m_written)
        return;
    // Otherwise measured in characters: any other move starts a new one.
    const int caret = pelquin::Graphemes(*page).fromUtf16(utf16Position);
    if (m_segmentStart + m_segmentLength != caret)
        beginNewSegment();
}

void EditorDictation::caretRequestPerformed()
{
    setCaretRequest(std::nullopt);
}

void EditorDictation::setHighlightRange(std::optional<TextRange> range)
{
    if (m_highlightRange == range)
        return;
    m_highlightRange = range;
    emit highlightRangeChanged();
}

void EditorDictation::setCaretRequest(std::optional<int> position)
{
    // Every request is one, even to the same place: the caret may have moved.
    m_caretRequest = position;
    emit caretRequestChanged();
}
