#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

struct zip;
class ZipEntryReader;

// What a ZIP container (a presentation, a Word or OpenDocument file) may
// hold before it is refused. They stop hostile archives (zip bombs, a
// directory of millions of names), never a real document.
struct ZipLimits
{
    int maxEntries = 100'000; // names in the archive's directory
    // An entry larger than ratioFloor that inflates to more than maxRatio
    // times its compressed size is refused: real XML and media stay far
    // below, a bomb far above.
    qint64 ratioFloor = 1024 * 1024;
    qint64 maxRatio = 100;
};

// One ZIP archive, read with libzip: its directory is listed and checked
// once when it opens, entries are read by name with a cap on their size, and
// nothing is ever written to the disk. Not thread-safe; one per reader.
class ZipArchive
{
public:
    enum class Failure {
        none,
        unreadable, // the file cannot be opened or read
        notArchive, // no ZIP directory in it
        damaged,    // a broken directory or entry, a checksum that fails, a hostile or repeated name
        encrypted,  // an entry needs a password
        overLimit,  // more entries, or an entry larger or more compressed, than the limits allow
        missing,    // no entry of that name
    };

    struct Entry
    {
        QString name;
        qint64 size = 0; // as the directory declares it
        qint64 compressedSize = 0;
        bool symlink = false;
        bool encrypted = false;
        bool operator==(const Entry &) const = default;
    };

    explicit ZipArchive(const QString &path, const ZipLimits &limits = ZipLimits());
    // An archive held in memory (tests and fuzzing); bytes must outlive it.
    static std::unique_ptr<ZipArchive> fromBytes(const QByteArray &bytes, const ZipLimits &limits = ZipLimits());
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool isOpen() const { return m_zip != nullptr; }
    // Why the archive did not open, or why the last read failed.
    Failure failure() const { return m_failure; }
    const QString &errorString() const { return m_error; }

    // Every entry, directory order. An archive whose names climb out of it
    // (an absolute name, a ".." step) or repeat is refused when it opens.
    const QList<Entry> &entries() const { return m_entries; }
    const Entry *entry(const QString &name) const;

    // The whole entry when it is at most maxBytes long (as declared and as
    // inflated), passes the ratio check and its checksum; nullopt otherwise,
    // with failure() saying why. Links are never read.
    std::optional<QByteArray> read(const QString &name, qint64 maxBytes);
    // The entry a piece at a time, for a streaming reader, under the same
    // checks, made as it is read: ZipEntryReader::next() gives nullopt past
    // maxBytes or the declared size, or on a failed checksum, and failure()
    // says why. Null when it cannot be opened. The archive must outlive it.
    std::unique_ptr<ZipEntryReader> stream(const QString &name, qint64 maxBytes);

private:
    explicit ZipArchive(const ZipLimits &limits) : m_limits(limits) {}
    void list();
    void fail(Failure failure, const QString &message);
    std::optional<qint64> indexOf(const QString &name) const;
    bool checkBeforeReading(const Entry &entry, qint64 maxBytes);

    friend class ZipEntryReader;

    ZipLimits m_limits;
    zip *m_zip = nullptr;
    QList<Entry> m_entries;
    QList<qint64> m_indexes; // libzip's index of each entry
    QHash<QString, qint64> m_byName;
    Failure m_failure = Failure::none;
    QString m_error;
};

// The pieces of one entry being read (ZipArchive::stream()).
class ZipEntryReader
{
public:
    static constexpr qint64 pieceBytes = 256 * 1024;

    ZipEntryReader(ZipArchive &archive, struct zip_file *file, qint64 declared, qint64 maxBytes);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader &) = delete;
    ZipEntryReader &operator=(const ZipEntryReader &) = delete;

    // The next piece; empty at the end of the entry; nullopt on a failure
    // (the archive's failure() says which).
    std::optional<QByteArray> next();

private:
    std::optional<QByteArray> failed(ZipArchive::Failure failure, const QString &message);

    ZipArchive &m_archive;
    struct zip_file *m_file;
    qint64 m_declared;
    qint64 m_maxBytes;
    qint64 m_read = 0;
    bool m_failed = false;
};
