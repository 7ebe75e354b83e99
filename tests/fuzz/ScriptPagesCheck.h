#pragma once
// What every reader of a document file promises of the pages it gives.
#include "FuzzSupport.h"
#include "core/ScriptText.h"

namespace fuzz {

inline void checkScriptPages(const ScriptTextResult &result)
{
    if (!result.ok()) {
        fuzz::check(result.pages.isEmpty(), "a refused file still gives pages");
        return;
    }
    for (const QString &page : result.pages) {
        fuzz::check(!page.isEmpty() && page == page.trimmed(), "a blank or untrimmed page");
        for (const QChar c : page) {
            const char16_t u = c.unicode();
            fuzz::check(u >= 0x20 || u == u'\t' || u == u'\n', "a control character in a page");
            fuzz::check(u != 0xad, "a soft hyphen in a page");
        }
    }
}

// A reader fed the same bytes in small pieces reads what it reads at once.
template <typename Read>
void checkPiecewise(const QByteArray &bytes, Read read)
{
    const ScriptTextResult whole = read(piecesOf(bytes));
    checkScriptPages(whole);
    const ScriptTextResult pieces = read(piecesOf(bytes, 7));
    fuzz::check(pieces.fault == whole.fault && pieces.pages == whole.pages, "pieces read otherwise than the whole");
}

} // namespace fuzz
