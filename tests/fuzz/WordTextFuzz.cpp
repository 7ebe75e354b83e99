// The body of a Word document (word/document.xml). Its pages are trimmed
// and free of control characters, and the same bytes read in small pieces
// give the same pages.
#include "ScriptPagesCheck.h"
#include "core/WordDocumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::checkPiecewise(fuzz::bytes(data, size),
                         [](const ScriptPieces &pieces) { return WordDocumentText::read(pieces); });
    return 0;
}
