// The text of an OpenDocument file: content.xml, and before a zero byte the
// named styles of styles.xml. Its pages are trimmed and free of control
// characters, and the same bytes read in small pieces give the same pages.
#include "ScriptPagesCheck.h"
#include "core/OpenDocumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    const QByteArray styles = split < 0 ? QByteArray() : input.left(split);
    const QByteArray content = split < 0 ? input : input.mid(split + 1);
    fuzz::checkPiecewise(content, [&](const ScriptPieces &pieces) {
        return OpenDocumentText::read(pieces, split < 0 ? ScriptPieces() : piecesOf(styles, 5));
    });
    return 0;
}
