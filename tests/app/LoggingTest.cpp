/*
 * Tries to load a model from a path that does not exist and checks that the failure is logged
 * through Qt as a critical message in the pelquin.LocalSpeech category. A temporary message
 * handler collects what is logged into a mutex-guarded list, and the test searches that list once
 * the previous handler is back.
 */
#include "app/AppLogging.h"

#include "transcription/TranscribeBinding.h"
#include "transcription/TranscribeError.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QTemporaryDir>

#include <exception>

namespace {

struct Captured
{
    QtMsgType type;
    QString category;
    QString message;
};

QMutex g_mutex;
QList<Captured> g_captured;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&g_mutex);
    g_captured.append({type, QString::fromLatin1(context.category ? context.category : ""), message});
}

TEST(AppLogging, TranscriptionLibraryErrorsGoToLocalSpeech)
{
    installTranscriptionLogHandler();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing-model.bin"));
    try {
        auto model = std::make_shared<Transcribe::Model>(missing);
    } catch (const std::exception &) {
        // the failure itself is the binding's business; its log line is ours
    }
    // Restored before g_mutex is taken below: QMutex is not recursive, so a message logged by this
    // thread under the lock would deadlock inside capture.
    qInstallMessageHandler(previous);
    Transcribe::setLogHandler({});

    QMutexLocker lock(&g_mutex);
    bool found = false;
    for (const Captured &c : std::as_const(g_captured)) {
        if (c.category == QLatin1String("pelquin.LocalSpeech") && c.message.contains(missing)) {
            EXPECT_EQ(c.type, QtCriticalMsg);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
