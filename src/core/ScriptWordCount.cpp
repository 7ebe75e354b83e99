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

// Starts of runs of non-space characters: the fallback when ICU has no word rules.
template <typename Visit>
void startsByWhitespace(QStringView text, Visit &&visit)
{
    bool inWord = false;
    for (int i = 0; i < text.size(); ++i) {
        const bool space = text.at(i).isSpace();
        if (!space && !inWord)
            visit(i);
        inWord = !space;
    }
}

// Calls visit with the UTF-16 start of every word, in order.
template <typename Visit>
void visitWordStarts(QStringView text, Visit &&visit)
{
    if (text.isEmpty())
        return;
    icu::BreakIterator *it = wordIterator();
    if (!it) {
        startsByWhitespace(text, visit);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The text is read in place, without a copy.
    UText *ut = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        startsByWhitespace(text, visit);
        return;
    }
    it->setText(ut, status);
    if (U_SUCCESS(status)) {
        int start = it->first();
        // Each segment that ends at a boundary carries the status of the rule
        // that made it: "none" for spaces and punctuation, letters, numbers,
        // kana or ideographs for words.
        for (int end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
            if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT)
                visit(start);
        }
    } else {
        startsByWhitespace(text, visit);
    }
    // Detach the iterator from the text before it goes away.
    UErrorCode resetStatus = U_ZERO_ERROR;
    UText *empty = utext_openUChars(nullptr, nullptr, 0, &resetStatus);
    it->setText(empty, resetStatus);
    utext_close(empty);
    utext_close(ut);
}

} // namespace

int scriptWordCount(const QStringList &texts)
{
    int total = 0;
    for (const QString &text : texts)
        total += textWordCount(text);
    return total;
}

int textWordCount(QStringView text)
{
    int total = 0;
    visitWordStarts(text, [&total](int) { ++total; });
    return total;
}

QList<int> scriptWordStarts(const QString &text)
{
    QList<int> starts;
    visitWordStarts(text, [&starts](int start) { starts.append(start); });
    return starts;
}
