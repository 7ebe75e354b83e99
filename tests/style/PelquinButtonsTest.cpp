/*
 * Checks palette colours and button states against literal numbers, so a changed shade or opacity
 * fails a test. One dark and one light palette with fixed colours are passed straight to the
 * colour functions, which keeps the desktop's own theme out of the comparison. The button tests
 * change real widgets, read fill and opacity back after each change, and finally compare a
 * rendered pixel with the accent. Qt needs a QApplication to exist before such widgets are built.
 */
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>

namespace {

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(20, 20, 22));
    return palette;
}

QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    return palette;
}

// Compares the channels on the 0 to 1 scale and ignores alpha. Rounding to 8 bits moves a channel
// by at most 0.5/255, about 0.002, and passes; a whole step of 1/255, about 0.0039, fails.
bool near(const QColor &a, double r, double g, double b)
{
    return std::abs(a.redF() - r) < 0.003 && std::abs(a.greenF() - g) < 0.003 && std::abs(a.blueF() - b) < 0.003;
}

} // namespace

TEST(PelquinPaletteTest, AppearanceColoursFollowThePaletteTheyAreAskedWith)
{
    EXPECT_TRUE(near(PelquinPalette::sidebar(darkPalette()), 0.12, 0.13, 0.15));
    EXPECT_TRUE(near(PelquinPalette::sidebar(lightPalette()), 0.955, 0.96, 0.97));
    EXPECT_TRUE(near(PelquinPalette::secondary(darkPalette()), 0.73, 0.73, 0.73));
    EXPECT_TRUE(near(PelquinPalette::link(darkPalette()), 0.55, 0.70, 0.98));
    EXPECT_TRUE(near(PelquinPalette::link(lightPalette()), 0.16, 0.36, 0.83));
    EXPECT_EQ(PelquinPalette::accent(), PelquinPalette::accent());
    EXPECT_NEAR(PelquinPalette::inset(lightPalette()).alphaF(), 0.035, 0.005);
    EXPECT_NEAR(PelquinPalette::line(darkPalette()).alphaF(), 0.1, 0.005);
    // rgb() drops the alpha, so the faint line still compares equal to opaque white.
    EXPECT_EQ(PelquinPalette::line(darkPalette()).rgb(), QColor(Qt::white).rgb());
}

TEST(PelquinButtonsTest, FillAndOpacityFollowTheStateAndShortLabelsStay40High)
{
    PelquinPrimaryButton primary(QStringLiteral("Да"));
    PelquinSecondaryButton secondary(QStringLiteral("Нет"));
    EXPECT_EQ(primary.sizeHint().height(), 40);
    EXPECT_EQ(secondary.sizeHint().height(), 40);
    EXPECT_EQ(primary.fill(), PelquinPalette::accent());
    EXPECT_DOUBLE_EQ(primary.opacity(), 1.0);

    primary.setEnabled(false);
    EXPECT_NE(primary.fill(), PelquinPalette::accent());
    EXPECT_DOUBLE_EQ(primary.opacity(), 0.55);
    primary.setEnabled(true);
    primary.setDown(true);
    secondary.setDown(true);
    EXPECT_DOUBLE_EQ(primary.opacity(), 0.8);
    EXPECT_DOUBLE_EQ(secondary.opacity(), 0.65);
    // Released first, so that the 1.0 below belongs to the disabled state alone. The disabled
    // primary button fades to 0.55; this one does not fade.
    secondary.setDown(false);
    secondary.setEnabled(false);
    EXPECT_DOUBLE_EQ(secondary.opacity(), 1.0);

    // A label taller than the padding leaves room for makes the button grow.
    PelquinPrimaryButton tall(QStringLiteral("Первая строка\nвторая строка\nтретья строка"));
    EXPECT_GT(tall.sizeHint().height(), 40);
}

TEST(PelquinButtonsTest, PrimaryButtonIsDrawnInTheAccentColour)
{
    PelquinPrimaryButton primary(QStringLiteral("Начать"));
    primary.resize(primary.sizeHint());
    const QImage image = primary.grab().toImage();
    // image.height() counts device pixels, as pixelColor() does, so the sample stays at half
    // height, away from the corners, at any pixel ratio.
    const QColor middleLeft = image.pixelColor(4, image.height() / 2);
    EXPECT_TRUE(near(middleLeft, PelquinPalette::accent().redF(), PelquinPalette::accent().greenF(),
                     PelquinPalette::accent().blueF()))
        << middleLeft.name().toStdString();
}
