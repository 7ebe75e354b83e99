/*
 * Renders the statistics page at its narrowest width in seven shots: light and dark, over seven or
 * thirty days, with stored runs, with none, and with a run whose save failed. Each shot builds its
 * own activity file, clock, stores, activity and account, sets the page in a column with the
 * workspace's margins and lets the layout settle before measuring. The helpers then walk the
 * page's labels and buttons for ones given less room than they need. The picture is saved whether
 * or not those checks pass, so a failing layout can be looked at.
 */
#include "shell/PelquinStatistics.h"

#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/MemoryTokenStore.h"
#include "common/TestSupport.h"
#include "shell/PelquinStatisticsTestRuns.h"
#include "style/PelquinPalette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

// The workspace's page column at the window's smallest size: 960 wide, less
// the 220 sidebar, the page card's 8 on the right and 36 of inset each side.
constexpr int columnWidth = 960 - 220 - 8;
// Used as the layout's margin on both sides, so the page itself gets 732 - 2 * 36 = 660 pixels.
constexpr int columnInset = 36;

QPalette lightPalette()
{
    return QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window = QColor::fromRgbF(0.12f, 0.13f, 0.15f);
    const QColor text(236, 236, 238);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(30, 31, 34));
    p.setColor(QPalette::AlternateBase, QColor(40, 42, 46));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(45, 47, 52));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Mid, QColor(90, 92, 98));
    p.setColor(QPalette::Highlight, PelquinPalette::accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Setting a role without a group fills the active, inactive and disabled groups alike, so the
    // disabled greys have to come after the text roles or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(130, 132, 138));
    return p;
}

QList<PelquinSession> practiceMonth()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The first title is far longer than the rest, to put an elided row in the pictures. Runs 0,
    // 5, 10 and 15 take it, and run 0 is today's, so both periods show it.
    const QStringList titles{
        QStringLiteral("Презентация квартального отчёта для совета директоров и всех руководителей направлений"),
        QStringLiteral("Утренний эфир"),
        QStringLiteral("Тост на свадьбе"),
        QStringLiteral("Доклад на конференции"),
        QStringLiteral("Видеообращение"),
    };
    QList<PelquinSession> runs;
    for (int i = 0; i < 16; ++i) {
        // 7 and 26 share no factor, so the sixteen runs fall on different days, 0 to 25 back: run
        // 4 gives 28 % 26 = 2. All stay inside the thirty days, but not in date order, hence the
        // sort at the end.
        const int daysBack = (i * 7) % 26;
        runs << practiceRun(now.addDays(-daysBack).addSecs(-600 * i), 95 + 83.5 * (i % 6), 140 + 37 * i, titles[i % 5],
                    i % 3 == 0 ? QStringLiteral("voice") : QStringLiteral("automatic"));
    }
    return newestFirst(runs);
}

// Labels that show less than their text: a one-line label narrower than its
// text (titles are elided on purpose and keep their whole text as the tool
// tip), or a wrapped one shorter than its lines.
QStringList clippedLabels(const QWidget *root)
{
    QStringList clipped;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty())
            continue;
        if (label->objectName() == QLatin1String("sessionTitle"))
            continue;
        const QFontMetrics metrics(label->font());
        // A wrapped label is judged by the height its text needs at the present width, any other
        // by the width of its text up to the first line break.
        const bool fits = label->wordWrap()
                              ? label->heightForWidth(label->width()) <= label->height()
                              : metrics.horizontalAdvance(label->text().section(QLatin1Char('\n'), 0, 0))
                                    <= label->contentsRect().width();
        if (!fits)
            clipped << label->text();
    }
    return clipped;
}

// Buttons narrower or lower than they ask to be.
QStringList squeezedButtons(const QWidget *root)
{
    QStringList squeezed;
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(root))
            continue;
        // The measure is the minimum size hint, not the preferred size, so a button may shrink as
        // long as its minimum still fits.
        if (button->width() < button->minimumSizeHint().width() || button->height() < button->minimumSizeHint().height())
            squeezed << button->text();
    }
    return squeezed;
}

} // namespace

// Draws the page as the workspace shows it, light and dark, with a month of
// practice and with none, and saves each picture for a look.
TEST(PelquinStatisticsShotsTest, PageFitsTheNarrowestColumnLightAndDark)
{
    const QString outDir = QStringLiteral(PELQUIN_BINARY_DIR "/screens/statistics");
    ASSERT_TRUE(QDir().mkpath(outDir));
    // One fixed style keeps the measured sizes from depending on the desktop's own.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    struct Shot
    {
        const char *name;
        bool dark;
        bool runs;
        int days;
        bool saveFails = false;
    };
    const Shot shots[] = {
        {"light-runs-7", false, true, 7},  {"light-runs-30", false, true, 30}, {"light-empty", false, false, 7},
        {"dark-runs-7", true, true, 7},    {"dark-runs-30", true, true, 30},   {"dark-empty", true, false, 7},
        // A run kept only in memory: the save's message above the local note.
        {"light-save-failed", false, false, 7, true},
    };
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QString file = folder.filePath(QStringLiteral("activity.json"));
        if (shot.saveFails) {
            // Opening creates a plain file, and a path below a plain file can't be created, so the
            // save fails. A shot can't ask for stored runs as well: writing them to this path
            // would stop the test.
            QFile taken(folder.filePath(QStringLiteral("taken")));
            ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
            file = taken.fileName() + QStringLiteral("/activity.json");
        }
        if (shot.runs) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(PelquinActivity::encode(practiceMonth()));
        }
        // Locals go in reverse order: the column takes its child page with it first, then the
        // account and the activity the page was built on, and the clock and stores they use last.
        ManualClock clock{QDateTime::currentDateTimeUtc()};
        MemoryPreferencesStore preferences;
        MemoryTokenStore tokens;
        PelquinActivity activity(file, [] { return std::optional<QString>(); }, &clock);
        PelquinAccount account(PelquinAccountOptions{}, preferences, tokens, clock);
        if (shot.saveFails) {
            activity.begin(QStringLiteral("<i>Черновик</i> речи"), QStringLiteral("voice"));
            clock.advance(std::chrono::seconds(75));
            activity.sample(true, 0, 96);
            activity.finish();
            ASSERT_TRUE(activity.syncMessage().has_value());
        }

        QWidget column;
        column.setPalette(shot.dark ? darkPalette() : lightPalette());
        column.setAutoFillBackground(true);
        QPalette background = column.palette();
        // The canvas colour is worked out from the shot's palette, so that palette has to be set
        // on the column first.
        background.setColor(QPalette::Window, PelquinPalette::canvas(column.palette()));
        column.setPalette(background);
        auto *layout = new QVBoxLayout(&column);
        layout->setContentsMargins(columnInset, columnInset, columnInset, columnInset);
        auto *page = new PelquinStatistics(activity, account, [] {}, &column);
        layout->addWidget(page);
        page->setDays(shot.days);
        // Only the width is fixed here. The height is chosen after the first round of events, once
        // the shown page has been laid out.
        column.setFixedWidth(columnWidth);
        column.show();
        QApplication::processEvents();
        // Wrapped text makes the height depend on the width, so it is asked for at 732 where the
        // layout supports that. The second round of events applies the new size before anything is
        // measured.
        column.resize(columnWidth, column.hasHeightForWidth() ? column.heightForWidth(columnWidth)
                                                               : column.sizeHint().height());
        QApplication::processEvents();

        EXPECT_TRUE(clippedLabels(page).isEmpty()) << pelquin::test::printable(clippedLabels(page).join(" | "));
        EXPECT_TRUE(squeezedButtons(page).isEmpty()) << pelquin::test::printable(squeezedButtons(page).join(" | "));
        const QImage image = column.grab().toImage();
        EXPECT_TRUE(image.save(outDir + QLatin1Char('/') + QLatin1String(shot.name) + QStringLiteral(".png")));
    }
}
