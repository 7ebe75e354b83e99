#pragma once

#include "platform/FileWrite.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The user's settings: one value per key, each kept with its own type
// (flag, integer, floating-point number, text, text list, bytes), because
// some load rules take a value only when it was stored as the right type.
//
// Typed reads convert between kinds the way a settings store is expected to:
// integer(), real() and boolean() read numbers, flags and numeric text and
// give 0 / false when nothing fits; string() reads text and numbers. The
// "as" reads (flag(), number()) take a value only when it has that type.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    // The stored value as is; nullopt when the key is missing.
    std::optional<QJsonValue> value(const QString &key) const;
    bool contains(const QString &key) const { return value(key).has_value(); }
    QStringList keys() const;

    // Converting reads.
    bool boolean(const QString &key) const;                 // missing: false
    qint64 integer(const QString &key) const;               // missing: 0
    double real(const QString &key) const;                  // missing: 0
    std::optional<QString> string(const QString &key) const; // text, or a number as text
    std::optional<QStringList> stringList(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;

    // Typed reads: a value only when it was stored as that type. A stored
    // integer 0 or 1 also reads as a flag.
    std::optional<bool> flag(const QString &key) const;
    std::optional<double> number(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    // Not-a-number and infinities cannot be stored; they are stored as null,
    // which reads back as a missing number.
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void setData(const QString &key, const QByteArray &value);
    // Any JSON value as it is (an object of a few fields, say).
    void setValue(const QString &key, const QJsonValue &value);
    void remove(const QString &key);

    // Error of the last failed write or load (empty when none); stores that
    // never fail leave it empty.
    virtual QString lastError() const { return {}; }
    // Why the last change could not be stored; nullopt once a change was
    // stored (and for stores that never fail). The value stays in memory
    // either way.
    virtual std::optional<pelquin::WriteFailure> writeFailure() const { return std::nullopt; }
    // Waits until every change made so far is stored, trying again one that
    // could not be; returns why it could not be (as writeFailure()). Stores
    // that write as they are changed only answer.
    virtual std::optional<pelquin::WriteFailure> flush() { return writeFailure(); }
    // Why a change would not be stored now, as far as can be told without
    // writing (a read-only or full disk, a file kept as it was); nullopt
    // when it may well be.
    virtual std::optional<pelquin::WriteFailure> foreseenWriteFailure() const { return std::nullopt; }

    // The settings file; empty for stores that keep no file.
    virtual QString path() const { return {}; }
    // Where a settings file that could not be read was moved at load;
    // empty when none was.
    virtual QString setAsidePath() const { return {}; }
    // What was taken back from that file: the settings whose values were
    // whole, and whether that was all of it.
    struct Recovery
    {
        qsizetype keys = 0;    // settings taken back
        qsizetype damaged = 0; // settings whose values were not whole
        bool closed = false;   // the file's object reached its end: no setting was cut away after the last
        bool complete() const { return closed && damaged == 0; }
        bool operator==(const Recovery &) const = default;
    };
    virtual Recovery recovery() const { return {}; }
    // Copies the stored value of key, as it is, into a file of its own
    // beside the settings file and returns that file; nullopt when the
    // store keeps no file, the key is missing or the copy could not be
    // written (why: in lastError()). The value itself stays until changed.
    virtual std::optional<QString> keepAside(const QString &key);

    // The JSON text of key's value as the settings file holds it, while the
    // store has not read it yet (a value of megabytes is read when first
    // asked for); nullopt otherwise. Lets a caller measure a long value
    // without building it.
    virtual std::optional<QByteArray> unreadValue(const QString &key) const;

protected:
    // Implementations hold one JSON object; these run under no lock of the
    // caller and must be safe to call from any thread.
    virtual std::optional<QJsonValue> readValue(const QString &key) const = 0;
    virtual QStringList readKeys() const = 0;
    // value nullopt removes the key.
    virtual void writeValue(const QString &key, const std::optional<QJsonValue> &value) = 0;
};

// One JSON object file, rewritten atomically (a file beside it renamed over
// it) after every change. A change is in memory at once and the file is
// written by a thread of the store's own, from the values as they are when
// it starts: a change never waits for the file (which holds the workspace
// draft, and may be megabytes long), changes made meanwhile go into one
// later write, and the last write holds the newest values. A write that
// fails is tried again with the next change or flush(); the store's
// destruction finishes a write still due.
//
// A value of more than largeValueBytes of JSON text (the workspace draft of
// a long script) is kept as its text, checked but not read, until it is
// first asked for, so that a start never waits for values it does not use.
//
// A file that cannot be read or parsed as an object is set aside under a
// new name, and the store starts with every setting whose value is whole in
// its bytes (DamagedJson), written to a new file at once; if it cannot be
// set aside, the store keeps changes in memory only and never overwrites
// it. What a write killed halfway left beside the file is removed at load.
class JsonPreferencesStore : public PreferencesStore
{
public:
    // The settings file in QStandardPaths::AppConfigLocation.
    static QString defaultPath();
    static constexpr qsizetype largeValueBytes = 1024 * 1024;

    explicit JsonPreferencesStore(const QString &path = defaultPath());
    ~JsonPreferencesStore() override;
    JsonPreferencesStore(const JsonPreferencesStore &) = delete;
    JsonPreferencesStore &operator=(const JsonPreferencesStore &) = delete;

    QString path() const override { return m_path; }
    QString setAsidePath() const override;
    Recovery recovery() const override;
    std::optional<QString> keepAside(const QString &key) override;
    std::optional<QByteArray> unreadValue(const QString &key) const override;
    QString lastError() const override;
    // The outcome of the last write that ended (a change still being
    // written is not in it yet; flush() waits for it).
    std::optional<pelquin::WriteFailure> writeFailure() const override;
    std::optional<pelquin::WriteFailure> flush() override;
    std::optional<pelquin::WriteFailure> foreseenWriteFailure() const override;
    // False when changes are kept in memory only (see above).
    bool isWritable() const;

protected:
    std::optional<QJsonValue> readValue(const QString &key) const override;
    QStringList readKeys() const override;
    void writeValue(const QString &key, const std::optional<QJsonValue> &value) override;

private:
    void load();
    // Takes a file whose long values are kept as their text; false when it
    // is not one (then it is parsed whole).
    bool loadKeepingLongValues(const QByteArray &bytes);
    // Asks the writer for a write of the values as they are. m_mutex held.
    void requestWrite();
    void writeLoop();
    // Why the file could not be written, or nothing when it was.
    std::optional<pelquin::WriteFailure> writeFile(const QJsonObject &values,
                                                   const QMap<QString, QByteArray> &unread) const;

    mutable std::mutex m_mutex;
    // Changes made, and the last one on the disk.
    quint64 m_change = 0;
    quint64 m_writtenChange = 0;
    // Writes asked for, and the last one the writer has done (or found
    // nothing to do for).
    quint64 m_request = 0;
    quint64 m_servedRequest = 0;
    bool m_stopping = false;
    std::condition_variable m_wake;    // for the writer: a request, or the end
    std::condition_variable m_written; // for flush(): a request served
    std::thread m_writer;     // started with the first write
    QString m_path;
    QString m_setAsidePath;
    Recovery m_recovery;
    QString m_lastError;
    std::optional<pelquin::WriteFailure> m_writeFailure;
    QJsonObject m_values;
    // Values of the file not read yet, as their JSON text (none is also in
    // m_values), written back as they are; and those asked for, as read.
    QMap<QString, QByteArray> m_unread;
    mutable QMap<QString, QJsonValue> m_readFromUnread;
    bool m_writable = true;
};

// The user's settings file (a JsonPreferencesStore at its default path),
// opened on first use and kept for the life of the process. Main thread.
PreferencesStore &userPreferences();
