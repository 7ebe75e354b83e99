// One notes slide of a presentation (XML from the archive). The note text
// never starts or ends with blanks, reads the same twice, and is never
// longer than the document: no entity is expanded, so every character of
// the note comes from the document itself.
#include "FuzzSupport.h"
#include "core/PresentationNotesExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = fuzz::bytes(data, size);
    const QString note = PresentationNotesExtractor::noteText(xml);
    fuzz::check(note == note.trimmed(), "a note keeps blanks at its ends");
    fuzz::check(note.size() <= xml.size(), "a note is longer than its document");
    fuzz::check(PresentationNotesExtractor::noteText(xml) == note, "reading twice gives another text");
    return 0;
}
