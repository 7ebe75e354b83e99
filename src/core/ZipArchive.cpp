/*
 * Reads entries of a zip archive through libzip, within limits on count, size and compression.
 * Opening one, from a path or from bytes, lists its directory at once, and a bad listing refuses
 * the whole archive and leaves m_zip null. stream() checks an entry's listed facts before opening
 * it, and the reader it returns checks the inflated bytes against them; read() joins that reader's
 * pieces. Failures of both classes are kept in the archive, so it must outlive its readers.
 */
#include "core/ZipArchive.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

ZipArchive::Failure failureOf(int code)
{
    switch (code) {
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
        return ZipArchive::Failure::unreadable;
    case ZIP_ER_NOZIP:
        return ZipArchive::Failure::notArchive;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return ZipArchive::Failure::encrypted;
    // Anything else libzip reports, such as a wrong checksum or an unsupported compression method,
    // counts as damage.
    default:
        return ZipArchive::Failure::damaged;
    }
}

QString messageOf(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before that is released.
    const QString message = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
}

// An absolute name or a ".." step has no place in a document package.
bool climbsOut(const QString &name)
{
    // A colon in second place is a drive letter, as in "C:".
    if (name.startsWith(u'/') || name.startsWith(u'\\') || (name.size() > 1 && name.at(1) == u':'))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Whole steps are compared, with either slash as separator: "a/../b" climbs out, "a..b/c" does
    // not.
    return name.split(separators).contains(QStringLiteral(".."));
}

} // namespace

// Takes over the open file, which the destructor closes. The declared size is the one from the
// directory listing.
ZipEntryReader::ZipEntryReader(ZipArchive &archive, zip_file_t *file, qint64 declared, qint64 maxBytes)
    : m_archive(archive), m_file(file), m_declared(declared), m_maxBytes(maxBytes)
{}

ZipEntryReader::~ZipEntryReader()
{
    zip_fclose(m_file);
}

// An empty piece is the end of the entry, no value is a failure, and a failure repeats on later
// calls. With 10 bytes declared and room in a piece, 11 are asked for and 10 come; the next call
// asks for 1, gets 0 and reports the end.
std::optional<QByteArray> ZipEntryReader::next()
{
    if (m_failed)
        return std::nullopt;
    // One byte past the declared end is asked for, so a lie shows.
    QByteArray piece(qsizetype(std::min<qint64>(pieceBytes, std::max<qint64>(m_declared - m_read, 0) + 1)),
                     Qt::Uninitialized);
    const zip_int64_t got = zip_fread(m_file, piece.data(), zip_uint64_t(piece.size()));
    if (got < 0) {
        zip_error_t *error = zip_file_get_error(m_file);
        return failed(failureOf(zip_error_code_zip(error)), QString::fromUtf8(zip_error_strerror(error)));
    }
    m_read += got;
    // The directory's size is what the limits were checked against: an
    // entry that inflates past it is lying.
    if (m_read > m_declared)
        return failed(ZipArchive::Failure::damaged, QStringLiteral("an entry inflates past its declared size"));
    if (m_read > m_maxBytes)
        return failed(ZipArchive::Failure::overLimit, QStringLiteral("an entry is larger than allowed"));
    // Only a read of nothing means the end; a short read just leads to another call.
    if (got == 0 && m_read < m_declared)
        return failed(ZipArchive::Failure::damaged, QStringLiteral("an entry ends before its declared size"));
    // The buffer was not initialised, so the part that was not filled must be cut off.
    piece.truncate(qsizetype(got));
    return piece;
}

std::optional<QByteArray> ZipEntryReader::failed(ZipArchive::Failure failure, const QString &message)
{
    m_failed = true;
    m_archive.fail(failure, message);
    return std::nullopt;
}

// Opening reports no error to the caller directly: a failed archive is still constructed, with the
// reason kept in it.
ZipArchive::ZipArchive(const QString &path, const ZipLimits &limits) : m_limits(limits)
{
    int code = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!m_zip) {
        fail(failureOf(code), messageOf(code));
        return;
    }
    list();
}

// The bytes are not copied, and the 0 tells libzip not to free them. The caller must keep them
// alive and unchanged while the archive is in use.
std::unique_ptr<ZipArchive> ZipArchive::fromBytes(const QByteArray &bytes, const ZipLimits &limits)
{
    std::unique_ptr<ZipArchive> archive(new ZipArchive(limits));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (source)
        archive->m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive->m_zip) {
        // Opening takes over the source only when it succeeds; after a failure it still has to be
        // freed here.
        if (source)
            zip_source_free(source);
        archive->fail(failureOf(zip_error_code_zip(&error)), QString::fromUtf8(zip_error_strerror(&error)));
    } else {
        archive->list();
    }
    zip_error_fini(&error);
    return archive;
}

ZipArchive::~ZipArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

// Holds the latest failure. A later success does not clear it, so it has meaning only after a call
// that failed.
void ZipArchive::fail(Failure failure, const QString &message)
{
    m_failure = failure;
    m_error = message;
}

void ZipArchive::list()
{
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    // Drops the partial listing together with the handle. Later calls to stream() then stop at the
    // null handle and leave this reason in place.
    auto refuse = [this](Failure failure, const QString &message) {
        zip_discard(m_zip);
        m_zip = nullptr;
        m_entries.clear();
        m_indexes.clear();
        m_byName.clear();
        fail(failure, message);
    };
    if (count < 0)
        return refuse(Failure::damaged, QStringLiteral("no directory"));
    if (count > m_limits.maxEntries)
        return refuse(Failure::overLimit,
                      QStringLiteral("%1 entries, more than %2").arg(count).arg(m_limits.maxEntries));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) || !stat.name)
            return refuse(Failure::damaged, QStringLiteral("an entry without a name"));
        Entry entry;
        entry.name = QString::fromUtf8(stat.name);
        // Sizes are unsigned in libzip, so they are capped at 2^62 to stay positive as qint64. An
        // unknown size is listed as 0, and a reader then fails at the first byte that comes out.
        entry.size =
            (stat.valid & ZIP_STAT_SIZE) ? qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(1) << 62)) : 0;
        entry.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE)
                                   ? qint64(std::min<zip_uint64_t>(stat.comp_size, zip_uint64_t(1) << 62))
                                   : 0;
        entry.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Archives made on Unix keep the file mode in the upper 16 bits of the attributes; for
        // other systems these bits are not read as a mode.
        if (zip_file_get_external_attributes(m_zip, zip_uint64_t(i), 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX)
            entry.symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
        // A name that leaves the package, or one that means two entries,
        // is never a real document's.
        if (climbsOut(entry.name))
            return refuse(Failure::damaged, QStringLiteral("an entry's name climbs out of the archive"));
        if (m_byName.contains(entry.name))
            return refuse(Failure::damaged, QStringLiteral("two entries have one name"));
        // The map gives a position in m_entries, and m_indexes holds libzip's index at the same
        // position, so the three must grow together.
        m_byName.insert(entry.name, m_entries.size());
        m_entries.append(entry);
        m_indexes.append(i);
    }
}

// The pointer leads into m_entries and must not be kept longer than the archive.
const ZipArchive::Entry *ZipArchive::entry(const QString &name) const
{
    const std::optional<qint64> at = indexOf(name);
    return at ? &m_entries.at(*at) : nullptr;
}

std::optional<qint64> ZipArchive::indexOf(const QString &name) const
{
    const auto found = m_byName.constFind(name);
    if (found == m_byName.cend())
        return std::nullopt;
    return *found;
}

// Judges by the directory alone, before anything is inflated, and records the reason when it
// refuses.
bool ZipArchive::checkBeforeReading(const Entry &entry, qint64 maxBytes)
{
    if (entry.symlink) {
        fail(Failure::damaged, QStringLiteral("an entry is a link"));
        return false;
    }
    if (entry.encrypted) {
        fail(Failure::encrypted, QStringLiteral("an entry needs a password"));
        return false;
    }
    if (entry.size > maxBytes) {
        fail(Failure::overLimit, QStringLiteral("an entry is larger than allowed"));
        return false;
    }
    // Small entries may have any ratio. The division drops the remainder: above the floor, with a
    // maxRatio of 100, 1009 bytes from 10 still pass and 1010 do not. A compressed size of 0 is
    // taken as 1 to avoid dividing by zero.
    if (entry.size > m_limits.ratioFloor
        && entry.size / std::max<qint64>(entry.compressedSize, 1) > m_limits.maxRatio) {
        fail(Failure::overLimit, QStringLiteral("an entry is compressed more than a document's part can be"));
        return false;
    }
    return true;
}

std::optional<QByteArray> ZipArchive::read(const QString &name, qint64 maxBytes)
{
    std::unique_ptr<ZipEntryReader> reader = stream(name, maxBytes);
    if (!reader)
        return std::nullopt;
    // The lookup cannot come back empty, since stream() has just found the same name.
    const Entry &declared = *entry(name);
    // Sized to the entry, never to the cap: a cap may be far beyond memory.
    QByteArray data;
    data.reserve(qsizetype(std::min(declared.size, maxBytes)));
    while (true) {
        const std::optional<QByteArray> piece = reader->next();
        // What was gathered so far is thrown away, so a caller never gets part of an entry.
        if (!piece)
            return std::nullopt;
        if (piece->isEmpty())
            return data;
        data += *piece;
    }
}

std::unique_ptr<ZipEntryReader> ZipArchive::stream(const QString &name, qint64 maxBytes)
{
    // The reason was recorded when opening failed and is not replaced.
    if (!m_zip)
        return nullptr;
    const std::optional<qint64> at = indexOf(name);
    if (!at) {
        fail(Failure::missing, QStringLiteral("no entry %1").arg(name));
        return nullptr;
    }
    const Entry &found = m_entries.at(*at);
    if (!checkBeforeReading(found, maxBytes))
        return nullptr;
    zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(m_indexes.at(*at)), 0);
    if (!file) {
        zip_error_t *error = zip_get_error(m_zip);
        fail(failureOf(zip_error_code_zip(error)), QString::fromUtf8(zip_error_strerror(error)));
        return nullptr;
    }
    return std::make_unique<ZipEntryReader>(*this, file, found.size, maxBytes);
}
