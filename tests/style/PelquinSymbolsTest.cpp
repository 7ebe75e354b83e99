/*
 * Renders symbols into small images and judges them by their pixels: a symbol counts as drawn if
 * some pixel is not transparent, and as coloured if some pixel has exactly the asked colour. The
 * tests cover the three sets, the fallback from one set to another, and the choice between a
 * desktop theme icon and the drawn symbol. The last test scans the program's sources for symbol
 * names and paints each one found, so a misspelt name fails here instead of leaving an empty space
 * in the window.
 */
#include "style/PelquinSymbols.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTemporaryDir>

namespace {

using PelquinSymbols::Style;

// Draws one symbol over the whole of a transparent square, so whatever is visible in the result
// came from draw().
QImage paint(const QString &name, Style style, const QColor &colour, int side = 48)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory; without this fill isBlank() would read random
    // alpha.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PelquinSymbols::draw(painter, name, QRectF(0, 0, side, side), colour, style);
    // The painter must let go of the image before it is returned, as the return happens before the
    // painter's destructor runs.
    painter.end();
    return image;
}

// The match is exact and includes alpha, so antialiased edge pixels do not count: the symbol needs
// at least one fully covered pixel.
bool hasPixel(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour.rgba())
                return true;
    return false;
}

// Looks at alpha alone, so black on transparent is not blank. A null image has no rows and counts
// as blank, which suits an icon that yields no pixmap.
bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

// The ratio of 2.0 asks for a high-density pixmap: size 16 means up to 32 by 32 real pixels.
QImage iconImage(const QIcon &icon, int size)
{
    return icon.pixmap(QSize(size, size), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(PelquinSymbols, EveryNameOfEverySetIsDrawnInTheAskedColour)
{
    const QColor red(255, 59, 48);
    for (Style style : {Style::Overlay, Style::Editor, Style::Library}) {
        // An empty set would skip the inner loop and let the test pass without checking anything.
        ASSERT_FALSE(PelquinSymbols::names(style).isEmpty());
        for (const QString &name : PelquinSymbols::names(style)) {
            EXPECT_TRUE(PelquinSymbols::isKnown(name)) << qPrintable(name);
            EXPECT_TRUE(hasPixel(paint(name, style, red), red)) << qPrintable(name) << " in set " << int(style);
        }
    }
}

TEST(PelquinSymbols, NamesMissingFromASetComeFromAnotherAndUnknownNamesDrawNothing)
{
    // "pin" is the overlay's, "megaphone.fill" the editor's, "globe" the library's.
    const struct {
        const char *name;
        Style asked;
        Style owner;
    } cases[] = {
        {"pin", Style::Library, Style::Overlay},
        {"megaphone.fill", Style::Overlay, Style::Editor},
        {"globe", Style::Editor, Style::Library},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        // Confirms the premise first: if the asked set gained its own drawing of the name, the
        // comparison below would no longer test the fallback.
        EXPECT_FALSE(PelquinSymbols::names(c.asked).contains(name)) << c.name;
        const QImage drawn = paint(name, c.asked, Qt::black);
        EXPECT_FALSE(isBlank(drawn)) << c.name;
        EXPECT_EQ(drawn, paint(name, c.owner, Qt::black)) << c.name;
    }
    // A name several sets draw keeps each set's own drawing.
    EXPECT_NE(paint(QStringLiteral("xmark"), Style::Overlay, Qt::black),
              paint(QStringLiteral("xmark"), Style::Library, Qt::black));

    EXPECT_FALSE(PelquinSymbols::isKnown(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(isBlank(paint(QStringLiteral("no.such.symbol"), Style::Editor, Qt::black)));
    EXPECT_TRUE(isBlank(paint(QString(), Style::Overlay, Qt::black)));
    // The icon route is checked apart from draw(), since it builds its image by another path.
    EXPECT_TRUE(isBlank(iconImage(PelquinSymbols::icon(QStringLiteral("no.such.symbol"), Qt::black, 16,
                                                       Style::Library), 16)));
}

TEST(PelquinSymbols, IconsTakeTheThemeOnlyWhenTheColourIsLeftToTheDesktop)
{
    // A small desktop theme with one icon the symbols map to ("trash" is
    // the theme's "edit-delete").
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("pelquin-test/16x16/actions")));
    QFile index(dir.filePath(QStringLiteral("pelquin-test/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=pelquin-test\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n");
    // Closing flushes the buffered text to disk, where Qt's theme loader reads it.
    index.close();
    QImage green(16, 16, QImage::Format_ARGB32);
    // One solid colour survives any scaling unchanged, so the exact pixel test below works at the
    // doubled size too.
    green.fill(QColor(0, 255, 0));
    ASSERT_TRUE(green.save(dir.filePath(QStringLiteral("pelquin-test/16x16/actions/edit-delete.png"))));

    // Theme icons load lazily from the current theme, so it stays set until
    // the checks are done.
    struct ThemeRestore {
        QStringList paths = QIcon::themeSearchPaths();
        QString name = QIcon::themeName();
        ~ThemeRestore()
        {
            QIcon::setThemeName(name);
            QIcon::setThemeSearchPaths(paths);
        }
    } restore;
    QIcon::setThemeSearchPaths({dir.path()});
    QIcon::setThemeName(QStringLiteral("pelquin-test"));
    // Without a working lookup the themed case could not be told from the drawn one, so the test
    // stops here.
    ASSERT_TRUE(QIcon::hasThemeIcon(QStringLiteral("edit-delete")));

    // An invalid QColor is how the caller leaves the colour to the desktop.
    const QIcon themed = PelquinSymbols::icon(QStringLiteral("trash"), QColor(), 16, Style::Editor);
    const QColor red(255, 59, 48);
    const QIcon coloured = PelquinSymbols::icon(QStringLiteral("trash"), red, 16, Style::Editor);
    // No theme icon for this one: drawn in the palette's window text colour.
    const QIcon unthemed = PelquinSymbols::icon(QStringLiteral("megaphone.fill"), QColor(), 16, Style::Editor);

    // QIcon reports a name for an icon loaded from a theme and an empty one for an icon built from
    // drawn images, so the name shows which route was taken.
    EXPECT_EQ(themed.name(), QStringLiteral("edit-delete"));
    EXPECT_TRUE(hasPixel(iconImage(themed, 16), QColor(0, 255, 0)));
    EXPECT_TRUE(coloured.name().isEmpty());
    EXPECT_TRUE(hasPixel(iconImage(coloured, 16), red));
    EXPECT_FALSE(hasPixel(iconImage(coloured, 16), QColor(0, 255, 0)));
    EXPECT_TRUE(hasPixel(iconImage(unthemed, 16), QGuiApplication::palette().color(QPalette::WindowText)));
}

namespace {

// The symbol names the program's sources use: every literal that looks like
// one ("mic.fill", "house") and is a dotted name, or stands on a line that
// speaks of a symbol or an icon, or follows a Russian text in a table row
// ({u"Окно", u"macwindow"}).
QMap<QString, QString> symbolNamesInSources()
{
    // Captures the text between the quotes. A backslash is consumed together with the character
    // after it, so an escaped quote does not end the literal.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    // Accepts "house" and "display.2", as parts after a dot may start with a digit. Capitals,
    // hyphens and underscores rule a literal out, so "edit-delete" is no symbol name.
    static const QRegularExpression symbolName(QStringLiteral(R"(^[a-z][a-z0-9]*(\.[a-z0-9]+)*$)"));
    static const QRegularExpression context(QStringLiteral("symbol|icon"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression russian(QStringLiteral("[\u0400-\u04FF]"));
    // Literals of that shape that name no symbol: keys, services, logging
    // categories, object names, file names, model-file fields, and the words
    // that share a line with a symbol.
    static const QStringList otherPrefixes{
        QStringLiteral("app."),     QStringLiteral("dev."),    QStringLiteral("org."),  QStringLiteral("pelquin."),
        QStringLiteral("general."), QStringLiteral("choice."), QStringLiteral("field.")};
    static const QSet<QString> otherWords{QStringLiteral("presentation.pptx"),
                                          QStringLiteral("confirmation"),
                                          QStringLiteral("dark"),
                                          QStringLiteral("light"),
                                          QStringLiteral("system"),
                                          QStringLiteral("symbol")};
    QMap<QString, QString> found; // name -> first place
    const QString root = QStringLiteral(PELQUIN_SOURCE_DIR "/src");
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // This file is left out so that a name appearing only there does not count as used.
        if (path.endsWith(QLatin1String("/style/PelquinSymbols.cpp")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int number = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            // Counted before comment lines are skipped, so the reported numbers match the file.
            ++number;
            if (line.trimmed().startsWith(QLatin1String("//")))
                continue;
            // Each line is judged on its own: an undotted name whose "icon" stands on the line
            // above is not picked up by this rule.
            const bool speaksOfSymbols = context.match(line).hasMatch();
            bool afterRussian = false;
            // Literals are visited from left to right, so a Russian text vouches only for those
            // after it. In {u"Окно", u"macwindow"} the first sets the flag and the second is then
            // accepted without a dot.
            for (auto it = literal.globalMatch(line); it.hasNext();) {
                const QString text = it.next().captured(1);
                if (russian.match(text).hasMatch()) {
                    afterRussian = true;
                    continue;
                }
                if (!symbolName.match(text).hasMatch() || otherWords.contains(text)
                    || text.endsWith(QLatin1String(".xml"))
                    || std::any_of(otherPrefixes.begin(), otherPrefixes.end(),
                                   [&](const QString &prefix) { return text.startsWith(prefix); }))
                    continue;
                // mid() cuts off the root and its slash, leaving a place such as
                // "style/Some.cpp:12".
                if (speaksOfSymbols || afterRussian || text.contains(QLatin1Char('.')))
                    found.insert(text, path.mid(root.size() + 1) + QLatin1Char(':') + QString::number(number));
            }
        }
    }
    return found;
}

} // namespace

// Every name is painted from the editor's set; names belonging to other sets are reached through
// the fallback. A name is listed once, at the first of the three sizes where it comes out empty,
// so a shape that vanishes only at 12 pixels fails as well.
TEST(PelquinSymbols, EverySymbolNameTheCodeUsesIsDrawn)
{
    // A wrong source directory would give an empty map and no blank names; the known names checked
    // next turn that into a failure.
    const QMap<QString, QString> used = symbolNamesInSources();
    // The scan finds the names of the sidebar, the preferences' tabs and
    // their option cards.
    for (const char *name : {"house", "textformat", "display.2", "waveform.circle", "info.circle"})
        EXPECT_TRUE(used.contains(QString::fromLatin1(name))) << name;
    QStringList blank;
    for (auto it = used.constBegin(); it != used.constEnd(); ++it) {
        for (int side : {12, 16, 32}) {
            if (isBlank(paint(it.key(), Style::Editor, Qt::black, side))) {
                blank << it.key() + QStringLiteral(" (") + it.value() + QLatin1Char(')');
                break;
            }
        }
    }
    EXPECT_TRUE(blank.isEmpty()) << "drawn as empty space: " << blank.join(QStringLiteral(", ")).toStdString();
}
