#pragma once
// Small helpers shared by the fuzz targets.
#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A broken property: report it and stop, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

} // namespace fuzz

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace fuzz {

// A file holding the input, in a folder of this process removed at exit.
inline QString writeInput(const QByteArray &input, const QString &name)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
        fail("cannot write the input file");
    return path;
}

} // namespace fuzz
