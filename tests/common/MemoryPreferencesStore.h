#pragma once

#include "platform/PreferencesStore.h"

#include <QJsonObject>
#include <QMutex>

// A preferences store in memory, for tests: what was written, and how often.
// failWrites() makes it a store on a disk that refuses writes (full,
// read-only): changes are still kept in memory, and writeFailure() (and
// before any write, foreseenWriteFailure()) says why.
class MemoryPreferencesStore : public PreferencesStore
{
public:
    MemoryPreferencesStore() = default;
    explicit MemoryPreferencesStore(const QJsonObject &values) : m_values(values) {}

    QJsonObject snapshot() const
    {
        QMutexLocker lock(&m_mutex);
        return m_values;
    }
    // Number of writes and removals so far (tests check that loading writes nothing).
    int writeCount() const
    {
        QMutexLocker lock(&m_mutex);
        return m_writes;
    }
    // Every write from now on fails with this; nullopt: writes succeed again.
    void failWrites(std::optional<pelquin::WriteFailure> failure)
    {
        QMutexLocker lock(&m_mutex);
        m_failWith = std::move(failure);
    }
    std::optional<pelquin::WriteFailure> writeFailure() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_lastFailure;
    }
    // A disk that refuses writes says so before one is tried.
    std::optional<pelquin::WriteFailure> foreseenWriteFailure() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_failWith;
    }

protected:
    std::optional<QJsonValue> readValue(const QString &key) const override
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_values.constFind(key);
        if (it == m_values.constEnd())
            return std::nullopt;
        return *it;
    }
    QStringList readKeys() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_values.keys();
    }
    void writeValue(const QString &key, const std::optional<QJsonValue> &value) override
    {
        QMutexLocker lock(&m_mutex);
        ++m_writes;
        m_lastFailure = m_failWith;
        if (value)
            m_values.insert(key, *value);
        else
            m_values.remove(key);
    }

private:
    mutable QMutex m_mutex;
    QJsonObject m_values;
    int m_writes = 0;
    std::optional<pelquin::WriteFailure> m_failWith;
    std::optional<pelquin::WriteFailure> m_lastFailure;
};
