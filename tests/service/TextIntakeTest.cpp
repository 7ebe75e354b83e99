/*
 * Tests how text from outside reaches a reading session: parsing of read URLs, URLs handed to the
 * service, and clipboard text handed to its intake. The parser cases need no service. The other
 * tests build a harness each and close the session they started as their last step.
 */
#include "common/ServiceHarness.h"

#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "voice/SpeechRecognizer.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

TEST(TextIntake, ReadURLForms)
{
    // The word read may stand as host or as path, and the scheme is compared with case. A plus
    // stays a plus, so `a+b%2B` gives `a+b+`. The first `text` item decides: in `text&text=Hi` it
    // has no value, hence nullopt.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"vexlome://read?text=Hello%20world", QStringLiteral("Hello world")},
        {"vexlome:///read?text=Hi", QStringLiteral("Hi")},
        {"vexlome://x/read?text=Hi", QStringLiteral("Hi")},
        {"vexlome://read?other=1&text=a+b%2B", QStringLiteral("a+b+")},
        {"vexlome://read?text=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82", QStringLiteral("Привет")},
        {"vexlome://show?text=Hi", std::nullopt},
        {"vexlome://read?msg=Hi", std::nullopt},
        {"vexlome://read?text&text=Hi", std::nullopt},
        {"vexlome://read", std::nullopt},
        {"Vexlome://read?text=Hi", std::nullopt},
        {"VEXLOME://read?text=Hi", std::nullopt},
        {"other://read?text=Hi", std::nullopt},
    };
    for (const auto &[url, text] : cases)
        EXPECT_EQ(TextIntake::textFromReadURL(QString::fromUtf8(url)), text) << url;
}

TEST(TextIntake, URLWhileReadingLeavesTheSessionAlone)
{
    ServiceHarness h;
    ASSERT_TRUE(h.service->handleURL(QStringLiteral("vexlome://read?text=First")));
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("First"));
    // Still reported as handled, although the running session keeps its text.
    EXPECT_TRUE(h.service->handleURL(QStringLiteral("vexlome://read?text=Second")));
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("First"));
    // Text read from a URL goes to the overlay alone; the editor's single empty page stays.
    EXPECT_EQ(h.service->pages(), QStringList{QString()});
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

TEST(TextIntake, ClipboardEntry)
{
    ServiceHarness h;
    EXPECT_EQ(h.service->intake().readInQuorbell(std::nullopt), QStringLiteral("No text found on pasteboard"));
    // Blank text is no error, so no message comes back, but nothing starts either.
    EXPECT_EQ(h.service->intake().readInQuorbell(QStringLiteral("  \n ")), std::nullopt);
    EXPECT_FALSE(h.service->isPlaybackActive());
    EXPECT_EQ(h.service->intake().readInQuorbell(QStringLiteral("Selected text")), std::nullopt);
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Selected text"));
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

} // namespace
