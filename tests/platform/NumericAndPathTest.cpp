/*
 * Runs two helpers through tables of cases: turning a double into an integer within bounds, and
 * joining a file name to a folder, where a refused name gives an empty path.
 */
#include <gtest/gtest.h>

#include "platform/Numeric.h"
#include "platform/SafePath.h"

#include <QTemporaryDir>
#include <limits>

using namespace pelquin;

TEST(CheckedInt, ClampsNonFiniteAndHugeValues)
{
    struct Case { double in; int lo; int hi; int fallback; int want; };
    const double inf = std::numeric_limits<double>::infinity();
    // A fraction is cut towards zero, so -3.9 gives -3. The fallback for NaN is held to the range
    // as well: fallback 0 with the range 5 to 9 gives 5.
    const Case cases[] = {
        {3.9, 0, 10, 0, 3},
        {-3.9, -10, 10, 0, -3},
        {1e300, 0, 100, 0, 100},
        {-1e300, 0, 100, 0, 0},
        {inf, 0, 7, 0, 7},
        {-inf, 2, 7, 0, 2},
        {std::nan(""), 0, 9, 4, 4},
        {std::nan(""), 5, 9, 0, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checkedInt<int>(c.in, c.lo, c.hi, c.fallback), c.want) << c.in;
    EXPECT_EQ(checkedRound<int>(2.5, 0, 10), 3);
    // Without explicit bounds the limits of the type apply; 1e30 is far above the largest long
    // long, about 9.2e18.
    EXPECT_EQ(checkedInt<long long>(1e30), std::numeric_limits<long long>::max());
}

TEST(SafePath, OnlyPlainNamesJoinInsideTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct { const char *name; bool plain; } cases[] = {
        {"model.bin", true}, {"ggml-base.en.bin", true}, {"", false}, {".", false},
        {"..", false}, {".hidden", false}, {"a/b", false}, {"..\\x", false},
        {"../x", false}, {"/etc/passwd", false}, {"a\nb", false},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(isPlainFileName(name), c.plain) << c.name;
        const QString joined = joinPlainName(dir.path(), name);
        EXPECT_EQ(!joined.isEmpty(), c.plain) << c.name;
        if (c.plain) {
            EXPECT_TRUE(joined.startsWith(dir.path() + "/"));
        }
    }
}
