// The .quorbell document. Whatever reads is written back, through the same
// file path the editor saves with, as a file that reads as the same pages.
#include "FuzzSupport.h"
#include "core/ScriptDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const ScriptDocument::ReadResult first = ScriptDocument::decode(input);
    if (!first.ok()) {
        fuzz::check(first.pages.isEmpty(), "a refused document still gave pages");
        return 0;
    }
    const QString path = fuzz::writeInput({}, QStringLiteral("script.quorbell"));
    fuzz::check(!ScriptDocument::write(path, first.pages).has_value(), "a read document cannot be saved");
    const ScriptDocument::ReadResult again = ScriptDocument::read(path);
    fuzz::check(again.ok(), "a saved document does not read");
    fuzz::check(again.pages == first.pages, "a saved document reads as other pages");
    fuzz::check(ScriptDocument::encode(again.pages) == ScriptDocument::encode(first.pages), "writing is not stable");
    return 0;
}
