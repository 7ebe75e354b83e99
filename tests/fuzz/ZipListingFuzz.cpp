// A ZIP archive from anywhere: its directory as libzip lists it, the notes
// entries chosen from it and every entry read under the caps. No name
// climbs out of the archive or is listed twice; nothing read is longer than
// its cap or than the directory said; a presentation's notes, when the
// archive is one, are never blank.
#include "FuzzSupport.h"
#include "core/PresentationNotesExtractor.h"
#include "core/ZipArchive.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    ZipLimits archiveLimits;
    archiveLimits.maxEntries = 200;
    archiveLimits.ratioFloor = 64 * 1024;
    const std::unique_ptr<ZipArchive> archive = ZipArchive::fromBytes(bytes, archiveLimits);
    if (!archive->isOpen()) {
        fuzz::check(archive->failure() != ZipArchive::Failure::none, "an archive refused without a reason");
        return 0;
    }
    const QList<ZipArchive::Entry> entries = archive->entries();
    fuzz::check(entries.size() <= archiveLimits.maxEntries, "more entries than the limit");
    QSet<QString> names;
    for (const ZipArchive::Entry &entry : entries) {
        fuzz::check(!entry.name.startsWith(u'/') && !entry.name.split(u'/').contains(QStringLiteral("..")),
                    "a name climbs out of the archive");
        fuzz::check(!names.contains(entry.name), "a name is listed twice");
        names.insert(entry.name);
    }
    constexpr qint64 cap = 256 * 1024;
    for (const ZipArchive::Entry &entry : entries) {
        const std::optional<QByteArray> read = archive->read(entry.name, cap);
        if (!read) {
            fuzz::check(archive->failure() != ZipArchive::Failure::none, "a read failed without a reason");
            continue;
        }
        fuzz::check(!entry.symlink, "a link was read");
        fuzz::check(read->size() <= cap, "an entry read past its cap");
        fuzz::check(read->size() == entry.size, "an entry read to another size than the directory says");
    }

    PresentationNotesExtractor::Limits limits;
    limits.maxEntries = 50;
    limits.maxEntryBytes = 64 * 1024;
    limits.maxTotalBytes = 256 * 1024;
    const std::optional<QStringList> wanted = PresentationNotesExtractor::notesEntries(entries, limits);
    if (wanted) {
        fuzz::check(wanted->size() <= limits.maxEntries, "more notes entries than the limit");
        for (const QString &name : *wanted)
            fuzz::check(name.startsWith(QLatin1StringView("ppt/notesSlides/notesSlide"))
                            && name.endsWith(QLatin1StringView(".xml")) && name.count(u'/') == 2,
                        "a notes entry outside the notes folder");
    }
    const PresentationNotesExtractor::Result notes = PresentationNotesExtractor::extractPPTXNotes(*archive, limits);
    if (notes.ok()) {
        fuzz::check(!notes.notes.isEmpty(), "notes found but none given");
        for (const QString &note : notes.notes)
            fuzz::check(!note.isEmpty() && note == note.trimmed(), "a blank or untrimmed note");
    }
    return 0;
}
