// What the main window shows and where, in the real program on Xvfb under
// openbox: the answer "Discard", a damaged settings file, the notices at
// start and the window's place after a reading session.
#include "common/ProgramOnDisplay.h"
#include "common/TmpfsMount.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using pelquin::test::deadlineMs;

namespace {

class WindowEndToEnd : public ProgramOnDisplay
{
protected:
    // The sidebar's "Суфлёр" row and a point in the editor's text, in the
    // main window at its first size.
    static constexpr int editorRowX = 100;
    static constexpr int editorRowY = 188;
    static constexpr int textX = 640;
    static constexpr int textY = 360;

    // Answers the question that opened in a window of its own, one not
    // among those (the window manager gives it the keyboard), with keys
    // pressed and released as a user would (XTest: a key sent to a window
    // that the press closes would be left held down); the window, or
    // nothing when none came.
    QString answerTheNewWindow(const QStringList &windowsBefore, const QString &keys)
    {
        if (!waitForKeyboardInANewWindow(windowsBefore))
            return {};
        const QString question = focusedWindow();
        return xdotool({QStringLiteral("key"), keys}) ? question : QString();
    }

    // The settings of a user past the first run, with these added.
    static QByteArray settings(QJsonObject values)
    {
        values.insert(QStringLiteral("pelquin.enteredWorkspace"), true);
        return QJsonDocument(values).toJson(QJsonDocument::Indented);
    }
};

// Pixels of the image in the program's faint accent tint over white: the
// notice strips of the editor.
int tintedPixels(const QImage &image)
{
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            tinted += c.blue() >= 230 && c.red() >= 200 && c.red() <= 235 && c.blue() - c.red() >= 15 ? 1 : 0;
        }
    return tinted;
}

double meanLightness(const QImage &image)
{
    if (image.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            sum += image.pixelColor(x, y).lightness();
    return sum / (((image.height() + 1) / 2) * ((image.width() + 1) / 2));
}

// The first row of the sidebar's brand mark (the accent blue), from the top
// of the window's content; -1 when none is drawn.
int brandRow(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < std::min(image.width(), 200); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() >= 150 && c.red() <= 120 && c.blue() - c.red() >= 80)
                return y;
        }
    return -1;
}

// Typed into a saved document, the change thrown away with "Discard" stays
// thrown away: at a quit (Ctrl+Q) and before opening another file that then
// cannot be read, the window shows the document as saved, and so does the
// next start.
TEST_F(WindowEndToEnd, ADiscardedChangeIsNotBackAtTheNextStart)
{
    writePreferences(settings({}));
    const QString document =
        writeDocument(QStringLiteral("Второй доклад.quorbell"), R"(["Текст доклада, как он сохранён."])");
    const QString saved = QStringLiteral("Второй доклад.quorbell — Pelquin");
    const QString changed = QLatin1Char('*') + saved;
    const auto typeIntoTheText = [&] {
        ASSERT_TRUE(clickAt(editorRowX, editorRowY));
        ASSERT_TRUE(clickAt(textX, textY));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                             QStringLiteral(" and a change")}));
        ASSERT_TRUE(waitForTitle(changed)) << log.toStdString();
    };

    startApp({document});
    waitForTheWindow();
    ASSERT_TRUE(waitForTitle(saved)) << log.toStdString();
    typeIntoTheText();
    // Ctrl+Q asks; "Discard" (Alt+D) quits.
    QStringList windows = programWindows();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
    ASSERT_FALSE(answerTheNewWindow(windows, QStringLiteral("alt+d")).isEmpty()) << log.toStdString();
    ASSERT_TRUE(app.waitForFinished(deadlineMs)) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0);

    startApp();
    waitForTheWindow();
    EXPECT_TRUE(waitForTitle(saved)) << windowName(programWindows().value(0)).toStdString();
    const QJsonObject stored = QJsonDocument::fromJson(storedPreferences()).object();
    EXPECT_EQ(stored.value(QStringLiteral("pelquin.workspace.draft")),
              QJsonArray{QStringLiteral("Текст доклада, как он сохранён.")});

    // Another document handed over from the desktop asks first; after
    // "Discard" it cannot be read (its alert is answered), and the change is
    // gone all the same.
    typeIntoTheText();
    const QString broken = writeDocument(QStringLiteral("Сломанный.quorbell"), "[\"cut");
    windows = programWindows();
    ASSERT_EQ(runSecond({broken}), 0);
    const QString question = answerTheNewWindow(windows, QStringLiteral("alt+d"));
    ASSERT_FALSE(question.isEmpty()) << log.toStdString();
    ASSERT_FALSE(answerTheNewWindow(windows + QStringList{question}, QStringLiteral("Return")).isEmpty())
        << log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("Document not opened: ") + broken)) << log.toStdString();
    EXPECT_TRUE(waitForTitle(saved)) << windowName(programWindows().value(0)).toStdString();
    terminateApp();
    startApp();
    waitForTheWindow();
    EXPECT_TRUE(waitForTitle(saved)) << windowName(programWindows().value(0)).toStdString();
    terminateApp();
}

// A settings file cut in half (here in the script's pages): the settings
// before the cut are the user's still. The window opens on the workspace
// in the dark appearance the user chose, not on the first-run screen in
// light, and they are written to a new settings file at once.
TEST_F(WindowEndToEnd, ASettingsFileCutInHalfKeepsWhatIsWholeInIt)
{
    QJsonArray pages;
    for (int i = 1; i <= 30; ++i)
        pages.append(QStringLiteral("Страница %1 сценария, в которой есть несколько слов для показа.").arg(i));
    const QByteArray whole = settings(
        {{QStringLiteral("browserServerPort"), 8090},
         {QStringLiteral("listeningMode"), QStringLiteral("wordTracking")},
         {QStringLiteral("pelquin.appearance"), QStringLiteral("dark")},
         {QStringLiteral("pelquin.recentDocuments"), QJsonArray{home.filePath(QStringLiteral("Доклад.quorbell"))}},
         {QStringLiteral("pelquin.workspace.draft"), pages}});
    const QByteArray half = whole.left(whole.size() / 2);
    ASSERT_GT(half.size(), whole.indexOf("pelquin.workspace.draft"));
    writePreferences(half);

    startApp();
    waitForTheWindow();
    QImage window;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            window = shot(programWindows().value(0));
            // Drawn (the workspace's brand mark is there), and dark.
            return !window.isNull() && brandRow(window) >= 0 && meanLightness(window) < 100;
        },
        deadlineMs))
        << "mean lightness " << meanLightness(window) << ", brand mark at row " << brandRow(window);
    keep(window, QStringLiteral("e2e-settings-cut-in-half"));
    terminateApp();
    const QJsonObject stored = QJsonDocument::fromJson(storedPreferences()).object();
    EXPECT_EQ(stored.value(QStringLiteral("pelquin.enteredWorkspace")), QJsonValue(true));
    EXPECT_EQ(stored.value(QStringLiteral("pelquin.appearance")), QJsonValue(QStringLiteral("dark")));
    EXPECT_EQ(stored.value(QStringLiteral("browserServerPort")), QJsonValue(8090));
    EXPECT_EQ(stored.value(QStringLiteral("listeningMode")), QJsonValue(QStringLiteral("wordTracking")));
    EXPECT_EQ(stored.value(QStringLiteral("pelquin.recentDocuments")),
              (QJsonArray{home.filePath(QStringLiteral("Доклад.quorbell"))}));
    EXPECT_GE(stored.value(QStringLiteral("pelquin.workspace.draft")).toArray().size(), 1);
}

// A stored script with a paragraph too long for the editor is broken at
// start; the user is told in the window, above the text, not by a dialog
// over it.
TEST_F(WindowEndToEnd, TheNoticeOfALongParagraphBrokenAtStartIsInTheWindow)
{
    const QString sentence = QStringLiteral("Мы вышли рано утром, пока город спал, и всё было тихо. ");
    writePreferences(settings(
        {{QStringLiteral("pelquin.workspace.draft"), QJsonArray{sentence.repeated(30'000 / sentence.size() + 1)}}}));
    startApp();
    waitForTheWindow();
    ASSERT_TRUE(clickAt(editorRowX, editorRowY));
    QImage window;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            window = shot(programWindows().value(0));
            return tintedPixels(window) > 20'000;
        },
        deadlineMs))
        << tintedPixels(window) << " tinted pixels";
    keep(window, QStringLiteral("e2e-long-paragraph-notice"));
    EXPECT_EQ(programWindows().size(), 1);
    terminateApp();
}

// Pixels in the faint red of the warning that the script is not kept.
int redTintedPixels(const QImage &image)
{
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            tinted += c.red() >= 235 && c.green() >= 195 && c.green() <= 230 && c.blue() >= 195 && c.blue() <= 230
                              && c.red() - c.green() >= 15
                          ? 1
                          : 0;
        }
    return tinted;
}

// The settings on a full disk, a script restored from them: the warning that
// the script is not kept is there from the window's first picture on, and
// nothing under it moves later (a click aimed at the window as first drawn
// lands where it was aimed).
TEST_F(WindowEndToEnd, TheWarningThatTheScriptIsNotKeptIsDrawnWithTheWindow)
{
    TmpfsMount disk(64);
    if (!disk.isMounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString config = disk.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Pelquin/Pelquin")));
    {
        QFile file(config + QStringLiteral("/Pelquin/Pelquin/preferences.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings(
            {{QStringLiteral("pelquin.workspace.draft"), QJsonArray{QStringLiteral("Мой несохранённый текст")}}}));
    }
    ASSERT_TRUE(disk.fill());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);

    startApp();
    QImage first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString window = programWindows().value(0);
            first = window.isEmpty() ? QImage() : shot(window);
            return !first.isNull() && brandRow(first) >= 0;
        },
        deadlineMs))
        << log.toStdString();
    keep(first, QStringLiteral("e2e-not-kept-first-picture"));
    EXPECT_GT(redTintedPixels(first), 20'000);
    // A second after the window shows, the program builds the prompter's
    // window ahead: by then anything due at start has happened.
    ASSERT_TRUE(waitForLog(QStringLiteral("Prompter window built once ahead of the first session")))
        << log.toStdString();
    const QImage later = shot(programWindows().value(0));
    keep(later, QStringLiteral("e2e-not-kept-later"));
    EXPECT_GT(redTintedPixels(later), 20'000);
    EXPECT_EQ(brandRow(later), brandRow(first));
    terminateApp();
}

// Started again while the prompter shows (its main window hidden), the
// program brings its window back where the user had put it.
TEST_F(WindowEndToEnd, ASecondStartDuringASessionBringsTheWindowBackWhereItWas)
{
    writePreferences(settings({{QStringLiteral("pelquin.prompter.simpleControlsV1"), true},
                               {QStringLiteral("overlayMode"), QStringLiteral("pinned")},
                               {QStringLiteral("pelquin.workspace.draft"),
                                QJsonArray{QStringLiteral("Words to read, and some more of them.")}}}));
    startApp();
    waitForTheWindow();
    const QString window = programWindows().value(0);
    ASSERT_TRUE(xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("300"),
                         QStringLiteral("160")}));
    QRect placed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            placed = geometry(window);
            return placed.topLeft() != QPoint(0, 0) && placed.left() >= 250;
        },
        deadlineMs));
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                         QStringLiteral("ctrl+Return")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started: Words to read"))) << log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("Main window hidden"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !programWindows().contains(window); }, deadlineMs));

    ASSERT_EQ(runSecond({}), 0);
    ASSERT_TRUE(waitForLog(QStringLiteral("Main window shown"))) << log.toStdString();
    QRect back;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            back = programWindows().contains(window) ? geometry(window) : QRect();
            return back == placed;
        },
        deadlineMs))
        << "placed at " << placed.x() << "," << placed.y() << "; back at " << back.x() << "," << back.y();
    keep(shot(), QStringLiteral("e2e-window-back-after-second-start"));
}

} // namespace
