#pragma once

#include "account/PelquinActivity.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <optional>

// A stored practice run as the activity file keeps it: the start in UTC to
// the whole second.
inline PelquinSession practiceRun(const QDateTime &start, double seconds, qint64 words,
                                  const QString &title = QStringLiteral("Речь"),
                                  const QString &mode = QStringLiteral("automatic"),
                                  std::optional<QString> owner = std::nullopt)
{
    PelquinSession session;
    session.id = QUuid::createUuid();
    session.ownerID = std::move(owner);
    session.startedAt = QDateTime::fromSecsSinceEpoch(start.toSecsSinceEpoch(), Qt::UTC);
    session.durationSeconds = seconds;
    session.wordCount = words;
    session.title = title;
    session.mode = mode;
    return session;
}

// The order the activity store lists runs in: latest start first.
inline QList<PelquinSession> newestFirst(QList<PelquinSession> sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const PelquinSession &a, const PelquinSession &b) { return a.startedAt > b.startedAt; });
    return sessions;
}
