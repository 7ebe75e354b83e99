// The guidance test sheet on the on-device engine (over a scripted library,
// a WAV tone standing in for the microphone): it listens when it opens,
// shows its state, finishes the last window before closing, and shows the
// manager's error.

#include "speechsettings/GuidanceTestSheet.h"

#include "core/Presets.h"
#include "common/LocalDictationRig.h"
#include "platform/AudioInput.h"
#include "transcription/LocalSpeechEngine.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

class Sheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.isValid());
        ASSERT_TRUE(rig.addModel(QStringLiteral("base.bin")));
        rig.makeEngine();
    }
    std::unique_ptr<GuidanceTestSheet> make(QString modelName = QStringLiteral("base.bin"))
    {
        return std::make_unique<GuidanceTestSheet>(SpeechEngine::local, rig.dependencies([modelName] {
            return DictationManager::Settings{QStringLiteral("en-US"), QString(), modelName};
        }));
    }

    LocalDictationRig rig;
    std::shared_ptr<ScriptedSpeechRuntime> &runtime = rig.runtime;
};

QPushButton *doneButton(QWidget &sheet)
{
    for (QPushButton *button : sheet.findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Done"))
            return button;
    ADD_FAILURE() << "no Done button";
    return nullptr;
}

// The share of a button's pixels tinted with the accent blue (the style
// shades the fill, so no pixel need be the accent itself); a grey button
// has none.
double accentShare(QPushButton *button)
{
    const QImage image = button->grab().toImage();
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() - c.red() > 60)
                ++tinted;
        }
    return double(tinted) / (image.width() * image.height());
}

} // namespace

TEST_F(Sheet, ListensOnOpenAndFinishesTheLastWindowWhenStopped)
{
    auto sheet = make();
    EXPECT_EQ(sheet->title(), QStringLiteral("Listening Stopped"));
    EXPECT_EQ(sheet->shownTranscript(), QString());
    sheet->show();
    EXPECT_EQ(sheet->title(), QStringLiteral("Loading the Model…"));
    EXPECT_EQ(sheet->subtitle(), QStringLiteral("The first start can take a moment while the model loads."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->dictation().isRecording(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(sheet->title(), QStringLiteral("Say Something"));
    EXPECT_EQ(sheet->listenButtonTitle(), QStringLiteral("Stop Listening"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->shownTranscript().isEmpty(); }, pelquin::test::deadlineMs));
    // The tone's first word: "w0" from its first sample, another value when
    // a busy machine let the capture start a few milliseconds into it.
    const QString firstWord = sheet->shownTranscript();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^w-?\\d+$")).match(firstWord).hasMatch()) << firstWord.toStdString();

    const QImage shot = sheet->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(480, 390));
    // Enabled, "Done" is the accent-coloured button.
    const double enabledAccent = accentShare(doneButton(*sheet));
    EXPECT_GT(enabledAccent, 0.3);
    shot.save(pelquin::test::screenshotPath(QStringLiteral("guidance-sheet.png")));

    {
        auto g = runtime->lock();
        runtime->holdRuns = true;
    }
    QTest::qWait(300);
    sheet->toggleListening();   // "Stop Listening"
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::runWaiting); }, pelquin::test::deadlineMs));
    EXPECT_EQ(sheet->title(), QStringLiteral("Finishing…"));
    EXPECT_EQ(sheet->listenButtonTitle(), QStringLiteral("Finishing…"));
    EXPECT_FALSE(sheet->isListenButtonEnabled());
    EXPECT_FALSE(sheet->isDoneButtonEnabled());
    // Disabled while the last words are written, it looks disabled: no
    // longer the accent-coloured button.
    EXPECT_FALSE(doneButton(*sheet)->isEnabled());
    EXPECT_LT(accentShare(doneButton(*sheet)), enabledAccent / 10);
    doneButton(*sheet)->grab().save(pelquin::test::screenshotPath(QStringLiteral("guidance-done-disabled.png")));
    EXPECT_EQ(sheet->shownTranscript(), firstWord);   // kept on screen meanwhile
    runtime->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->dictation().isFinalizing(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(sheet->transcript().completedTranscript, firstWord);
    EXPECT_TRUE(sheet->transcript().currentTranscript.isEmpty());
    EXPECT_EQ(sheet->title(), QStringLiteral("Listening Stopped"));
    EXPECT_EQ(sheet->listenButtonTitle(), QStringLiteral("Listen Again"));

    // Listen Again starts from an empty transcript.
    sheet->toggleListening();
    EXPECT_EQ(sheet->shownTranscript(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->dictation().isRecording(); }, pelquin::test::deadlineMs));
    sheet->hide();
    EXPECT_FALSE(sheet->dictation().isRecording());
    EXPECT_FALSE(sheet->dictation().onLocalTextUpdate);
    // Appearing again starts nothing.
    sheet->show();
    QTest::qWait(100);
    EXPECT_FALSE(sheet->isActive());
}

TEST_F(Sheet, DoneWhileRecordingClosesOnlyAfterTheLastWords)
{
    auto sheet = make();
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->shownTranscript().isEmpty(); }, pelquin::test::deadlineMs));
    {
        auto g = runtime->lock();
        runtime->holdRuns = true;
    }
    QTest::qWait(300);
    sheet->stopAndDismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::runWaiting); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->isDoneButtonEnabled());
    sheet->stopAndDismiss();   // a second press does nothing
    EXPECT_TRUE(sheet->isVisible());
    runtime->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(Sheet, AnErrorIsShownAndListenAgainRetries)
{
    auto sheet = make(QStringLiteral("gone.bin"));
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->dictation().error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(sheet->title(), QStringLiteral("Couldn't Listen"));
    EXPECT_EQ(sheet->subtitle(),
              QStringLiteral("The local model \"gone.bin\" is missing. Download it again in Settings → Guidance → "
                             "Manage Models."));
    EXPECT_EQ(sheet->listenButtonTitle(), QStringLiteral("Listen Again"));
    QTest::qWait(50);   // let the layout take the longer subtitle
    sheet->grab().toImage().save(pelquin::test::screenshotPath(QStringLiteral("guidance-sheet-error.png")));
    sheet->toggleListening();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->dictation().error().isEmpty(); }, pelquin::test::deadlineMs));
    sheet->stopAndDismiss();   // closes at once
    EXPECT_FALSE(sheet->isVisible());
}
