// The listing the unzip tool prints for a presentation, and the choice of
// entries handed back to it by name. Whatever the archive names, only plain
// notes-slide names inside ppt/notesSlides/ go to unzip, each once, without
// pattern characters, within the limits.
#include "FuzzSupport.h"
#include "core/PresentationNotesExtractor.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Extractor = PresentationNotesExtractor;
    const auto entries = Extractor::parseListing(fuzz::bytes(data, size));
    if (!entries)
        return 0;
    Extractor::Limits limits;
    limits.maxEntries = 50;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    const auto wanted = Extractor::notesEntries(*entries, limits);
    if (!wanted)
        return 0;
    fuzz::check(wanted->size() <= limits.maxEntries, "more entries than the limit");
    fuzz::check(QSet<QString>(wanted->begin(), wanted->end()).size() == wanted->size(), "a name is handed over twice");
    qint64 total = 0;
    for (const QString &name : *wanted) {
        fuzz::check(name.startsWith(QLatin1StringView("ppt/notesSlides/notesSlide")), "a name outside the notes folder");
        fuzz::check(name.endsWith(QLatin1StringView(".xml")), "a name that is not a notes slide");
        const QString base = name.mid(16);
        fuzz::check(!base.contains(u'/') && !base.contains(u'\\') && base != QLatin1StringView(".."),
                    "a name with a folder step");
        for (const QChar c : name)
            fuzz::check(c != u'*' && c != u'?' && c != u'[' && c != u']', "a name with a pattern character");
        for (const auto &entry : *entries) {
            if (entry.name == name) {
                fuzz::check(!entry.symlink, "a link is handed over");
                fuzz::check(entry.size <= limits.maxEntryBytes, "an entry over the cap is handed over");
                total += entry.size;
            }
        }
    }
    fuzz::check(total <= limits.maxTotalBytes, "entries over the total are handed over");
    return 0;
}
