#include "session/ReadingPage.h"

#include "core/ScriptWordCount.h"
#include "core/SpeechTextAlignment.h"
#include "core/WordSplitting.h"

#include <algorithm>

ReadingPage ReadingPage::prepare(const QString &text)
{
    ReadingPage page;
    page.text = text;
    page.words = splitTextIntoWords(text);
    page.joinedWords = page.words.join(u' ');
    page.wordOffsets = wordCharOffsets(page.words);
    page.paragraphBreaks = paragraphBreakWordIndices(text);
    page.cueFlags = SpeechTextAlignment::annotationFlags(page.words);
    page.totalCharCount = joinedCharCount(page.words);
    page.m_clusters = pelquin::Graphemes(text);
    page.m_scriptWordStarts = scriptWordStarts(text);
    page.scriptWordCount = int(page.m_scriptWordStarts.size());
    return page;
}

qint64 ReadingPage::scriptWordsBefore(int charCount) const
{
    if (charCount <= 0)
        return 0;
    // The words before the last blank come from the table; the piece from
    // there to the end of the read part is counted as it stands, because a
    // cut word (or a dictionary-split run of ideographs) may count otherwise
    // on its own. That piece is one blank-free run, never the whole page.
    // A narrow no-break space is a blank that joins the words on either
    // side (as Mongolian suffixes are written), so the run goes on past it.
    const auto separates = [](QChar c) { return c.isSpace() && c != QChar(0x202F); };
    const int end = m_clusters.toUtf16(charCount);
    int start = end;
    while (start > 0 && !separates(text.at(start - 1)))
        --start;
    const qint64 before =
        std::lower_bound(m_scriptWordStarts.cbegin(), m_scriptWordStarts.cend(), start) - m_scriptWordStarts.cbegin();
    return before + (end > start ? ::scriptWordCount({text.mid(start, end - start)}) : 0);
}
