#pragma once

#include "common/HubStandIn.h"
#include "models/LocalSpeechModelStore.h"
#include "models/ModelHub.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <ostream>

// Readable failure output for Qt strings.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"' << (b.size() > 200 ? b.left(200).toStdString() + "..." : b.toStdString()) << '"';
}

namespace models_test {

inline bool waitUntil(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(data) == data.size();
}

// Empty both for an empty file and for one that can't be opened.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A models folder in a temporary directory and a hub stand-in as the hub.
class HubFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // Only the path is set here; the folder itself is not created.
        modelsDir = tmp.path() + QStringLiteral("/Quorbell/Models");
        ASSERT_TRUE(hub.start());
        const std::optional<QString> base = ModelHub::checkedBaseAddress(hub.baseAddress());
        ASSERT_TRUE(base);
        hubBase = *base;
    }

    QString modelPath(const QString &name) const { return modelsDir + QLatin1Char('/') + name; }

    // Members are destroyed in reverse order, so the hub goes before the temporary folder is
    // removed.
    QTemporaryDir tmp;
    QString modelsDir;
    QString hubBase; // the stand-in's address, handed to what downloads or resolves
    HubStandIn hub;
};

} // namespace models_test
