/*
 * Checks the About view and the dialog that wraps it: version line, icon, source link, credits and
 * OK button. Views are built from default, hand-made or build-time configurations, and their parts
 * are found by object name. Version, icon, palette, URL handler and environment belong to the
 * whole process, so whatever a test changes there is put back before the next one. Most tests
 * never show the view and ask whether a part would be visible in it.
 */
#include "editor/AboutView.h"

#include "common/Contrast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>

#include <memory>

// Catches what the About link asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they were opened, so a link that fires twice is noticed as well.
    QList<QUrl> opened;
public slots:
    // Must stay a slot with this name: the URL handler is registered with the string "open" and
    // looked up at run time, so a rename would still compile.
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// A part of the view, by its object name.
template <class T>
T *part(const QWidget &view, const char *name)
{
    // A missing part is recorded as a failure under its name, which tells more than the null that
    // is then returned.
    T *found = view.findChild<T *>(QLatin1StringView(name));
    if (!found)
        ADD_FAILURE() << "no part named " << name;
    return found;
}

QLabel *label(const QWidget &view, const char *name)
{
    return part<QLabel>(view, name);
}

class AboutViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Version and icon are application-wide and would otherwise carry over into later tests.
        m_savedVersion = QCoreApplication::applicationVersion();
        m_savedIcon = QGuiApplication::windowIcon();
    }

    void TearDown() override
    {
        QCoreApplication::setApplicationVersion(m_savedVersion);
        QGuiApplication::setWindowIcon(m_savedIcon);
    }

    QString m_savedVersion;
    QIcon m_savedIcon;
};

// Nothing the sheet shows names another platform than this one.
TEST_F(AboutViewTest, TextsNameNoOtherPlatform)
{
    // The word boundaries keep longer words such as "Machine" from matching "Mac".
    static const QRegularExpression otherPlatform(QStringLiteral("\\b(Mac|macOS|Apple|Finder)\\b"));
    AboutView view;
    QStringList texts;
    for (const QLabel *l : view.findChildren<QLabel *>())
        texts << l->text() << l->toolTip();
    for (const QPushButton *b : view.findChildren<QPushButton *>())
        texts << b->text() << b->toolTip();
    // Proves that texts were collected at all; with an empty list the loop below would pass
    // unnoticed.
    ASSERT_TRUE(texts.join(QLatin1Char(' ')).contains(QStringLiteral("Суфлёр")));
    for (const QString &text : texts)
        EXPECT_FALSE(otherPlatform.match(text).hasMatch()) << text.toStdString();
}

TEST_F(AboutViewTest, VersionLineFallsBackToOnePointZero)
{
    QCoreApplication::setApplicationVersion(QString());
    // The temporary view lives until the whole comparison is done, so the label can still be read.
    // A new view is built for each version.
    EXPECT_EQ(label(AboutView(), "aboutVersion")->text(), "Version 1.0");
    QCoreApplication::setApplicationVersion("2.3.4");
    EXPECT_EQ(label(AboutView(), "aboutVersion")->text(), "Version 2.3.4");
}

TEST_F(AboutViewTest, IconRowOnlyWhenTheApplicationHasAnIcon)
{
    QGuiApplication::setWindowIcon(QIcon());
    AboutView without;
    // The view is never shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the label would appear once the view is shown.
    EXPECT_FALSE(label(without, "aboutIcon")->isVisibleTo(&without));

    // Smaller than the 80 by 80 label, so the size check below can't pass just because the picture
    // already fits.
    QPixmap square(64, 64);
    square.fill(Qt::darkCyan);
    QGuiApplication::setWindowIcon(QIcon(square));
    AboutView with;
    EXPECT_TRUE(label(with, "aboutIcon")->isVisibleTo(&with));
    EXPECT_EQ(label(with, "aboutIcon")->size(), QSize(80, 80));
    // Clipped to a rounded square: the corner is transparent, the middle filled.
    const QImage icon = label(with, "aboutIcon")->pixmap().toImage();
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::darkCyan));
}

TEST_F(AboutViewTest, LinksAndCreditsAreShownAsConfigured)
{
    AboutView plain;
    EXPECT_FALSE(part<QPushButton>(plain, "sourceLink")->isVisibleTo(&plain));
    EXPECT_FALSE(label(plain, "creditsTitle")->isVisibleTo(&plain));
    EXPECT_FALSE(label(plain, "creditsList")->isVisibleTo(&plain));

    // The title contains tags on purpose, to show that they come out as typed.
    AboutView configured(AboutConfiguration{
        QUrl("https://code.example.org/pelquin/pelquin"), "<b>Built</b> on:", {"One — MIT", "Two — BSD"}});
    ASSERT_TRUE(part<QPushButton>(configured, "sourceLink")->isVisibleTo(&configured));
    // The button shows only the host; the path of the address is left out.
    EXPECT_TRUE(part<QPushButton>(configured, "sourceLink")->text().endsWith("code.example.org"));
    // Configured texts are shown as they are, never as markup, one credit a line.
    EXPECT_EQ(label(configured, "creditsTitle")->text(), "<b>Built</b> on:");
    EXPECT_EQ(label(configured, "creditsTitle")->textFormat(), Qt::PlainText);
    EXPECT_EQ(label(configured, "creditsList")->text(), "One — MIT\nTwo — BSD");
    EXPECT_EQ(label(configured, "creditsList")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label(configured, "creditsList")->isVisibleTo(&configured));

    UrlCatcher catcher;
    // Routes https addresses to the catcher, so the click opens no browser. The handler is removed
    // before the catcher goes out of scope.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QTest::mouseClick(part<QPushButton>(configured, "sourceLink"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("https://code.example.org/pelquin/pelquin")});
}

// This build's configuration: the credits of the libraries the program is
// built on with their licences, and the source page of the build, which
// PELQUIN_SOURCE_URL at start replaces (empty: no link).
TEST_F(AboutViewTest, TheBuildCreditsItsLibrariesAndLinksItsSource)
{
    // Value and presence are saved separately, because unset and empty differ here: unset means
    // the build's own address, empty means no link. The value alone is empty in both cases.
    const QByteArray saved = qgetenv("PELQUIN_SOURCE_URL");
    const bool wasSet = qEnvironmentVariableIsSet("PELQUIN_SOURCE_URL");
    qunsetenv("PELQUIN_SOURCE_URL");
    const AboutConfiguration built = AboutConfiguration::configured();
    EXPECT_FALSE(built.creditsTitle.isEmpty());
    const QString credits = built.credits.join(u'\n');
    for (const char *library : {"Qt 6", "pocketsphinx", "CLD2", "ICU", "libqrencode", "QtKeychain", "OpenSSL"})
        EXPECT_TRUE(credits.contains(QLatin1StringView(library))) << library;
    // Every credit names its licence.
    for (const QString &credit : built.credits)
        EXPECT_TRUE(credit.contains(QStringLiteral(" — "))) << credit.toStdString();
    EXPECT_EQ(built.sourceCodeUrl, QUrl(QStringLiteral(PELQUIN_EXPECTED_SOURCE_URL)));

    qputenv("PELQUIN_SOURCE_URL", "https://code.example.org/someone/pelquin");
    const AboutConfiguration started = AboutConfiguration::configured();
    EXPECT_EQ(started.sourceCodeUrl, QUrl("https://code.example.org/someone/pelquin"));
    // The variable replaces the address only; the credits stay those of the build.
    EXPECT_EQ(started.credits, built.credits);
    qputenv("PELQUIN_SOURCE_URL", "");
    EXPECT_TRUE(AboutConfiguration::configured().sourceCodeUrl.isEmpty());

    if (wasSet)
        qputenv("PELQUIN_SOURCE_URL", saved);
    else
        qunsetenv("PELQUIN_SOURCE_URL");
}

TEST_F(AboutViewTest, OnlyWebAddressesAreLinked)
{
    // The first three have a scheme that is not for the web. The last has the right scheme but no
    // host.
    for (const char *address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x", "https://"}) {
        SCOPED_TRACE(address);
        AboutView view(AboutConfiguration{QUrl(address), {}, {}});
        EXPECT_FALSE(part<QPushButton>(view, "sourceLink")->isVisibleTo(&view));
    }
}

// The program's two appearances, as far as the sheet takes its colours.
QPalette appearance(bool dark)
{
    // Starts from the style's own palette and replaces two roles, so all other colours are the
    // same in both appearances.
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, dark ? QColor(0x1f, 0x21, 0x26) : QColor(0xf3, 0xf4, 0xf6));
    palette.setColor(QPalette::WindowText, dark ? QColor(0xec, 0xec, 0xee) : QColor(0x1d, 0x1d, 0x1f));
    return palette;
}

// The credits are small type on the sheet's grey: drawn, they stand out from
// it as body text must (a contrast of at least 4.5), in light and in dark.
TEST_F(AboutViewTest, CreditsReadOnTheSheetInLightAndDark)
{
    const QPalette saved = QApplication::palette();
    // Runs on every way out, including the early return of a failed ASSERT, so the dark palette
    // doesn't reach other tests.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(saved); });
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(appearance(dark));
        // Made without a parent, so the unique_ptr is the only owner.
        std::unique_ptr<QDialog> sheet(AboutView::makeSheet(
            nullptr, {QUrl("https://code.example.org/p"), "Собрано на:", {"Qt 6 — LGPL-3.0", "ICU — Unicode"}}));
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        const QImage shot = sheet->grab().toImage();
        // The pictures are for looking at. Whether they could be saved is not checked.
        QDir().mkpath(PELQUIN_BINARY_DIR "/editor-shots");
        shot.save(QStringLiteral(PELQUIN_BINARY_DIR "/editor-shots/about-%1.png").arg(dark ? "dark" : "light"));
        const QColor ground = appearance(dark).color(QPalette::Window);
        for (const char *name : {"creditsTitle", "creditsList"}) {
            const QLabel *credits = label(*sheet, name);
            // The picture covers the whole sheet, so the label's position is converted to the
            // sheet's coordinates, however deeply the label is nested.
            const QRect area(credits->mapTo(sheet.get(), QPoint(0, 0)), credits->size());
            EXPECT_GE(contrast::ratio(contrast::inkOf(shot, area, ground), ground), 4.5) << name;
        }
    }
}

TEST_F(AboutViewTest, OkClosesTheSheetAndNothingElse)
{
    const AboutConfiguration configuration{QUrl("https://code.example.org/p"), "Pelquin", {"Qt 6 — LGPL-3.0"}};
    QWidget owner;
    // The owner is the parent here, unlike the sheet in the contrast test.
    QDialog *sheet = AboutView::makeSheet(&owner, configuration);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto *view = sheet->findChild<AboutView *>();
    ASSERT_NE(view, nullptr);
    // The sheet shows the configuration it was handed.
    EXPECT_TRUE(part<QPushButton>(*view, "sourceLink")->isVisibleTo(view));
    EXPECT_EQ(label(*view, "creditsTitle")->text(), "Pelquin");

    QImage shot(view->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before the view is drawn on it.
    shot.fill(Qt::white);
    view->render(&shot);
    QDir().mkpath(PELQUIN_BINARY_DIR "/editor-shots");
    shot.save(PELQUIN_BINARY_DIR "/editor-shots/about.png");

    QTest::mouseClick(part<QPushButton>(*view, "aboutOkButton"), Qt::LeftButton);
    // The dialog is hidden but still exists after OK, so its state and result can be read.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // Deleting a child takes it off its parent's list, so the owner won't delete it again.
    delete sheet;
}

} // namespace

#include "AboutViewTest.moc"
