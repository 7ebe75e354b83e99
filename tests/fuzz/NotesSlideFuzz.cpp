// One notes slide of a presentation (XML from the archive). The note text
// never starts or ends with blanks, and a document with a DTD is refused.
#include "FuzzSupport.h"
#include "core/PresentationNotesExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = fuzz::bytes(data, size);
    const std::optional<QString> note = PresentationNotesExtractor::noteText(xml);
    if (!note)
        return 0;
    fuzz::check(*note == note->trimmed(), "a note keeps blanks at its ends");
    fuzz::check(!xml.contains("<!DOCTYPE"), "a document with a DTD was read");
    fuzz::check(PresentationNotesExtractor::noteText(xml) == note, "reading twice gives another text");
    return 0;
}
