/*
 * Splits, compares and trims text by Unicode rules, with ICU finding the boundaries and Qt doing
 * the normalization. characters() produces the list that joined(), startsWith() and wordRanges()
 * work on; wordRanges() glues it together, lets wordRangesUtf16() find the words and maps the
 * offsets back. The ICU iterators are state shared by all calls on one thread, so each use sets
 * its text first and keeps that text alive until the walk is over.
 */
#include "transcription/TranscriptText.h"

#include <unicode/brkiter.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace TranscriptText {
namespace {

// Creating a break iterator loads ICU's rules; keep one of each per thread.
icu::BreakIterator *iterator(bool words)
{
    auto make = [](bool w) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            w ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
              : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is cached as null for the life of the thread, because the thread_local is
        // initialised only once. characters() then falls back to single UTF-16 units, and
        // wordRangesUtf16() returns no ranges.
        if (U_FAILURE(status))
            it.reset();
        return it;
    };
    // The first call on a thread builds both iterators, whichever one it asks for. An iterator
    // carries its text and position, so threads must not share one, and two walks of the same kind
    // must not overlap on a thread.
    thread_local std::unique_ptr<icu::BreakIterator> characterIt = make(false);
    thread_local std::unique_ptr<icu::BreakIterator> wordIt = make(true);
    return words ? wordIt.get() : characterIt.get();
}

icu::UnicodeString alias(QStringView text)
{
    // Wraps the caller's buffer without copying; false says that it need not be NUL-terminated.
    // The buffer must outlive the returned string, and its length must fit in 32 bits.
    return icu::UnicodeString(false, reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

template <typename F> void forEachScalar(QStringView text, F &&f)
{
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        // A surrogate without its partner is passed on as it is, one unit at a time, so malformed
        // text still moves the loop forward.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        if (!f(c))
            return;
    }
}

} // namespace

Characters characters(const QString &text)
{
    Characters out;
    if (text.isEmpty())
        return out;
    // Normalizing comes before splitting because the boundaries are used to cut nfc itself. An "e"
    // followed by U+0301 becomes the single unit "é" and one element.
    const QString nfc = text.normalized(QString::NormalizationForm_C);
    icu::BreakIterator *it = iterator(false);
    if (!it) {
        for (QChar c : nfc)
            out.append(QString(c));
        return out;
    }
    const icu::UnicodeString u = alias(nfc);
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.append(nfc.mid(start, end - start));
    return out;
}

QString joined(const Characters &chars, qsizetype from, qsizetype to)
{
    // A negative or too large end becomes the size, and a negative start is treated as 0 below. If
    // the start is not before the end, the result is empty.
    if (to < 0 || to > chars.size())
        to = chars.size();
    QString out;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < to; ++i)
        out += chars[i];
    return out;
}

bool startsWith(const Characters &chars, const Characters &prefix)
{
    if (prefix.size() > chars.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (chars[i] != prefix[i])
            return false;
    return true;
}

bool isWhitespace(char32_t scalar)
{
    return u_isUWhiteSpace(UChar32(scalar));
}

bool isPunctuationOrSymbol(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

bool isSeparatorCharacter(QStringView character)
{
    if (character.isEmpty())
        return false;
    // allPunct starts true and is only ever cleared, which is why empty input has to return
    // earlier. Whitespace is judged by the first scalar alone, while one scalar outside P and S,
    // such as a combining mark after "!", clears allPunct.
    bool first = true, whitespace = false, allPunct = true;
    forEachScalar(character, [&](char32_t c) {
        if (first && isWhitespace(c))
            whitespace = true;
        first = false;
        if (!isPunctuationOrSymbol(c))
            allPunct = false;
        return true;
    });
    return whitespace || allPunct;
}

QString looseKey(QStringView text)
{
    // Decomposing splits "é" into "e" and U+0301, so the filter below can drop the accent and keep
    // the letter.
    const QString nfd = text.toString().normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(nfd.size());
    forEachScalar(nfd, [&](char32_t c) {
        // Spacing combining marks are kept; only the nonspacing and enclosing categories are
        // removed.
        if (QChar::category(c) != QChar::Mark_NonSpacing && QChar::category(c) != QChar::Mark_Enclosing)
            stripped.append(QString::fromUcs4(&c, 1));
        return true;
    });
    return stripped.toCaseFolded();
}

bool looselyEqual(QStringView a, QStringView b)
{
    return looseKey(a) == looseKey(b);
}

QString trimmed(QStringView text)
{
    qsizetype start = 0, end = text.size();
    // Forward reads the scalar that starts at i; backward reads the one that ends just before i,
    // so i must be at least 1 there. The second value is the number of units to move, 2 for a
    // surrogate pair.
    auto scalarAt = [&](qsizetype i, bool backward) -> std::pair<char32_t, int> {
        if (backward) {
            if (i >= 2 && text[i - 1].isLowSurrogate() && text[i - 2].isHighSurrogate())
                return {QChar::surrogateToUcs4(text[i - 2], text[i - 1]), 2};
            return {text[i - 1].unicode(), 1};
        }
        if (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate())
            return {QChar::surrogateToUcs4(text[i], text[i + 1]), 2};
        return {text[i].unicode(), 1};
    };
    while (start < end) {
        const auto [c, n] = scalarAt(start, false);
        if (!isWhitespace(c))
            break;
        start += n;
    }
    // Stopping at start makes text that is all whitespace come out empty.
    while (end > start) {
        const auto [c, n] = scalarAt(end, true);
        if (!isWhitespace(c))
            break;
        end -= n;
    }
    return text.mid(start, end - start).toString();
}

std::vector<Range> wordRangesUtf16(QStringView text)
{
    std::vector<Range> out;
    if (text.isEmpty())
        return out;
    icu::BreakIterator *it = iterator(true);
    if (!it)
        return out;
    const icu::UnicodeString u = alias(text);
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // ICU also reports the stretches between words, with a status below this limit. "Hi, you"
        // yields {0, 2} and {4, 7}; the comma and the space are skipped.
        if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT)
            out.push_back({start, end});
    }
    return out;
}

std::vector<Range> wordRanges(const Characters &chars)
{
    // Map UTF-16 offsets of the joined text back to character offsets.
    QString text;
    std::vector<qsizetype> startOf;   // UTF-16 start of every character, plus the end
    startOf.reserve(size_t(chars.size()) + 1);
    for (const QString &c : chars) {
        startOf.push_back(text.size());
        text += c;
    }
    // This extra entry lets a word that ends with the text find its end offset.
    startOf.push_back(text.size());
    std::vector<Range> out;
    for (const Range &r : wordRangesUtf16(text)) {
        // Finds the first character starting at or after the offset. For a two-unit emoji, a
        // space, "o" and "k", startOf is 0, 2, 3, 4, 5, so the UTF-16 range {3, 5} becomes
        // characters {2, 4}.
        const auto s = std::lower_bound(startOf.begin(), startOf.end(), r.start) - startOf.begin();
        const auto e = std::lower_bound(startOf.begin(), startOf.end(), r.end) - startOf.begin();
        out.push_back({qsizetype(s), qsizetype(e)});
    }
    return out;
}

} // namespace TranscriptText
