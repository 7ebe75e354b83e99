// The dyslexia typeface is found under the family name of the font's own
// release ("OpenDyslexic3") and under Debian's ("OpenDyslexic"). The fixture
// fonts are a system font whose family name is rewritten in memory.

#include "core/Presets.h"
#include "preferences/PelquinPreferencesRows.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QtEndian>

namespace {

QByteArray systemFontFile()
{
    for (const char *path : {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return {};
}

// The font with its family names (name ids 1 and 16) set to family, which
// must not be longer than the names it replaces.
QByteArray renamed(QByteArray font, const QString &family)
{
    auto u16 = [&](qsizetype at) { return qFromBigEndian<quint16>(font.constData() + at); };
    auto u32 = [&](qsizetype at) { return qFromBigEndian<quint32>(font.constData() + at); };
    const int tables = u16(4);
    for (int t = 0; t < tables; ++t) {
        const qsizetype record = 12 + 16 * t;
        if (font.mid(record, 4) != "name")
            continue;
        const qsizetype name = u32(record + 8);
        const int count = u16(name + 2);
        const qsizetype storage = name + u16(name + 4);
        for (int i = 0; i < count; ++i) {
            const qsizetype entry = name + 6 + 12 * i;
            const int platform = u16(entry), nameID = u16(entry + 6), length = u16(entry + 8);
            if (nameID != 1 && nameID != 16)
                continue;
            QByteArray text;
            if (platform == 1) {
                text = family.toLatin1();
            } else {
                for (QChar c : family) {
                    text.append(char(c.unicode() >> 8));
                    text.append(char(c.unicode() & 0xff));
                }
            }
            if (text.size() > length)
                return {};
            font.replace(storage + u16(entry + 10), text.size(), text);
            qToBigEndian<quint16>(quint16(text.size()), font.data() + entry + 8);
        }
        return font;
    }
    return {};
}

TEST(DyslexiaTypeface, FoundUnderDebiansNameAndUnderTheReleaseName)
{
    if (QFontDatabase::hasFamily(QStringLiteral("OpenDyslexic")) || QFontDatabase::hasFamily(QStringLiteral("OpenDyslexic3")))
        GTEST_SKIP() << "an OpenDyslexic font is installed here";
    const QByteArray base = systemFontFile();
    if (base.isEmpty())
        GTEST_SKIP() << "no DejaVu font to make the fixtures from";

    // Nothing installed: the system font.
    EXPECT_NE(QFontInfo(font(FontFamilyPreset::dyslexia, 20)).family(), QStringLiteral("OpenDyslexic"));

    const int debian = QFontDatabase::addApplicationFontFromData(renamed(base, QStringLiteral("OpenDyslexic")));
    ASSERT_GE(debian, 0);
    ASSERT_EQ(QFontDatabase::applicationFontFamilies(debian), QStringList{QStringLiteral("OpenDyslexic")});
    EXPECT_EQ(font(FontFamilyPreset::dyslexia, 20).family(), QStringLiteral("OpenDyslexic"));
    EXPECT_EQ(QFontInfo(font(FontFamilyPreset::dyslexia, 20)).family(), QStringLiteral("OpenDyslexic"));
    {
        // The card shows its sample in that font and keeps its name.
        PelquinTypefaceCard card(FontFamilyPreset::dyslexia, [] { return true; }, [] {});
        auto *sample = card.findChild<QLabel *>(QStringLiteral("typefaceSample"));
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(QFontInfo(sample->font()).family(), QStringLiteral("OpenDyslexic"));
        EXPECT_EQ(card.text(), QStringLiteral("OpenDyslexic"));
    }

    // The release's own name wins when both are there.
    const int release = QFontDatabase::addApplicationFontFromData(renamed(base, QStringLiteral("OpenDyslexic3")));
    ASSERT_GE(release, 0);
    EXPECT_EQ(font(FontFamilyPreset::dyslexia, 20).family(), QStringLiteral("OpenDyslexic3"));
    QFontDatabase::removeApplicationFont(debian);
    QFontDatabase::removeApplicationFont(release);
}

} // namespace
