#include "core/ScriptWordCount.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace {

// Creating a word iterator loads rules and dictionaries; keep one per thread.
icu::BreakIterator *wordIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    }();
    return iterator.get();
}

// Counts runs of non-space characters: the fallback when ICU has no word rules.
int countByWhitespace(const QString &text)
{
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

int countWords(const QString &text)
{
    if (text.isEmpty())
        return 0;
    icu::BreakIterator *it = wordIterator();
    if (!it)
        return countByWhitespace(text);
    UErrorCode status = U_ZERO_ERROR;
    // The text is read in place, without a copy.
    UText *ut = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        return countByWhitespace(text);
    }
    it->setText(ut, status);
    int count = 0;
    if (U_SUCCESS(status)) {
        it->first();
        // Each segment that ends at a boundary carries the status of the rule
        // that made it: "none" for spaces and punctuation, letters, numbers,
        // kana or ideographs for words.
        while (it->next() != icu::BreakIterator::DONE) {
            if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT)
                ++count;
        }
    } else {
        count = countByWhitespace(text);
    }
    // Detach the iterator from the text before it goes away.
    UErrorCode resetStatus = U_ZERO_ERROR;
    UText *empty = utext_openUChars(nullptr, nullptr, 0, &resetStatus);
    it->setText(empty, resetStatus);
    utext_close(empty);
    utext_close(ut);
    return count;
}

} // namespace

int scriptWordCount(const QStringList &texts)
{
    int total = 0;
    for (const QString &text : texts)
        total += countWords(text);
    return total;
}
