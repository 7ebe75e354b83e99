#pragma once

// What the benchmark programs share.

#include "common/NoKeepAwake.h"
#include "platform/LargeBuffers.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <benchmark/benchmark.h>

namespace benchsupport {

// The body of a benchmark program's main(): runs the registered benchmarks
// inside an application of type App. Widget benchmarks draw offscreen unless
// QT_QPA_PLATFORM names another platform.
template <class App>
int run(int argc, char **argv)
{
    // As the program does.
    pelquin::keepLargeBuffersMapped();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A private X server of one 1920 x 1080 display for the run: the display it
// picked (":N"), or empty when there is none.
inline QString startXvfb(QProcess &server)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return {};
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    if (!server.waitForStarted(5000))
        return {};
    QByteArray out;
    while (!out.contains('\n') && server.waitForReadyRead(10000))
        out += server.readAllStandardOutput();
    const QByteArray number = out.trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

} // namespace benchsupport

namespace bench {

using ::NoKeepAwake;

// A page of the given number of words with cues and punctuation mixed in;
// paragraphEvery > 0 starts a new paragraph after that many words.
inline QString pageText(int words, int paragraphEvery = 0)
{
    static const QStringList vocabulary{"the", "prompter", "keeps", "reading", "while", "speaker", "talks",
                                        "[pause]", "slowly,", "and", "every", "word", "counts."};
    QStringList list;
    for (int i = 0; i < words; ++i) {
        list << vocabulary[(i * 7 + i / 13) % vocabulary.size()];
        if (paragraphEvery > 0 && i % paragraphEvery == paragraphEvery - 1)
            list << QStringLiteral("\n\n");
    }
    return list.join(QLatin1Char(' '));
}

} // namespace bench
