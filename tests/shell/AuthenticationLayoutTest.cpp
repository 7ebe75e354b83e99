/*
 * Builds the sign-in screen and the account page on a test account, brings them into each state,
 * and measures the widgets that result. Appearance sets the palette before a widget is built and
 * puts it back after that widget is gone. The tests then drive the model or click through the
 * page, call settle() so that the layout is final, and only then run the geometry checks and save
 * a picture. The checks record failures without stopping, so one run reports each cut or
 * overlapping part under the name of its state.
 */
#include "common/AccountTestRig.h"

#include "shell/PelquinAccountPage.h"
#include "shell/PelquinAuthentication.h"
#include "shell/PelquinProfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include "common/TestSupport.h"

// Every step of the sign-in screen in both sizes, and the account and
// profile pages, light and dark: nothing the user should read is cut off
// and no two parts of the form overlap. The grabs are kept beside the
// build (shell-shots) to be looked at.
namespace {

using Mode = PelquinAuthenticationModel::Mode;

QString t(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Active and Inactive get the same colours, so a grab looks the same whether or not the test
// window has the focus. Roles not set here keep what a default palette gives them.
QPalette darkPalette()
{
    QPalette dark;
    const QColor window(0x1f, 0x21, 0x26);
    const QColor base(0x18, 0x19, 0x1c);
    const QColor text(0xec, 0xec, 0xee);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::AlternateBase, window);
        dark.setColor(group, QPalette::Text, text);
        // lighter(130) raises the brightness by 30 percent: the strongest channel goes from 38 to
        // about 49, which lifts buttons off the window behind them.
        dark.setColor(group, QPalette::Button, window.lighter(130));
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::PlaceholderText, QColor(0x8a, 0x8c, 0x92));
        dark.setColor(group, QPalette::Mid, QColor(0x55, 0x57, 0x5c));
    }
    // The disabled group stands outside the loop because its text must be dimmer than that of the
    // other two groups.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return dark;
}

// Sets the application's appearance for one scope.
struct Appearance
{
    // Initialised before the constructor body runs, so it holds the palette from before any
    // change.
    QPalette saved = QApplication::palette();
    // With dark false the palette stays as the application has it, and the destructor then puts
    // the same one back.
    explicit Appearance(bool dark)
    {
        if (dark)
            QApplication::setPalette(darkPalette());
    }
    // Widgets declared after the Appearance in the same scope are destroyed first, so none of them
    // lives through the change back.
    ~Appearance() { QApplication::setPalette(saved); }
};

QString shotsFolder()
{
    // The two literals are joined by the compiler, so PELQUIN_BINARY_DIR must expand to a string
    // literal.
    const QString folder = QStringLiteral(PELQUIN_BINARY_DIR "/shell-shots");
    // mkpath() also succeeds when the folder exists, so calling this for each shot is harmless. A
    // folder that cannot be made shows up as a failed save() in the caller.
    QDir().mkpath(folder);
    return folder;
}

// Labels show all of their text and buttons all of their label.
void expectNothingCut(QWidget *root, const QString &where)
{
    // isVisibleTo(root) asks whether the label would show once root does, so labels on hidden
    // parts are passed over, as are empty ones.
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty())
            continue;
        // A wrapped label can be wide enough and still lose its last line, so its height is
        // compared with what the text needs at the actual width.
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << where.toStdString() << ": " << label->text().toStdString();
        } else {
            // Without wrapping the text is taken as one line, and only the width can cut it.
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << where.toStdString() << ": " << label->text().toStdString();
        }
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        // Tool buttons are left out: they may carry a text that their style does not draw, such as
        // one showing only an icon.
        if (!button->isVisibleTo(root) || button->text().isEmpty() || qobject_cast<QToolButton *>(button))
            continue;
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
            << where.toStdString() << ": " << button->text().toStdString();
    }
}

// The visible children of one widget do not overlap.
void expectNoOverlap(QWidget *parent, const QString &where)
{
    QList<QWidget *> shown;
    // geometry() is relative to the parent, so only direct children can be compared with each
    // other. A child that is a window of its own is placed on the desktop instead and is skipped.
    for (QWidget *w : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisibleTo(parent) && !w->isWindow())
            shown << w;
    }
    for (int i = 0; i < shown.size(); ++i) {
        // Starting at i + 1 takes each pair once and never a widget with itself. Parts that merely
        // touch pass: a row covering y 0 to 9 does not intersect one covering 10 to 19.
        for (int j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << where.toStdString() << ": " << shown[i]->objectName().toStdString() << " and "
                << shown[j]->objectName().toStdString();
        }
    }
}

// Handling one layout event can post further ones, so a single round may leave sizes stale. Three
// rounds with short waits let nested layouts and short timers finish before anything is measured.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

TEST(AuthenticationLayout, EveryStepInBothSizesLightAndDark)
{
    AccountTestRig rig;
    const struct
    {
        Mode mode;
        const char *name;
    } steps[] = {{Mode::choose, "choose"},   {Mode::email, "email"},   {Mode::emailCode, "email-code"},
                 {Mode::login, "login"},     {Mode::registration, "register"}, {Mode::verify, "verify"},
                 {Mode::recover, "recover"}, {Mode::reset, "reset"}};
    for (bool dark : {false, true}) {
        Appearance appearance(dark);
        for (bool compact : {false, true}) {
            // A new screen for each look and size, built while the palette is already in place.
            // The two callbacks do nothing, as the test watches only the layout.
            PelquinAuthentication screen(*rig.account, rig.clock, compact, false, [] {}, [] {});
            screen.resize(compact ? QSize(840, 590) : QSize(1100, 760));
            screen.show();
            // The offer decides which links and buttons a step has, so measuring before it has
            // arrived would check a layout that is about to change.
            ASSERT_TRUE(QTest::qWaitFor([&] { return screen.model().options().has_value(); }, pelquin::test::deadlineMs));
            for (const auto &step : steps) {
                PelquinAuthenticationModel &model = screen.model();
                // These three steps name the address a code went to, so they are entered with a
                // challenge, as after a real request. The others need only the switch.
                if (step.mode == Mode::emailCode || step.mode == Mode::verify || step.mode == Mode::reset)
                    model.received(PelquinEmailChallenge{QStringLiteral("c"),
                                                         QStringLiteral("anna.petrova@example.org"), 60},
                                   step.mode);
                else
                    model.switchTo(step.mode);
                model.setEmail(QStringLiteral("anna.petrova@example.org"));
                // Five characters are under the model's minimum of ten, so submit() ends in the
                // local check, sends nothing and adds a message to the form.
                if (step.mode == Mode::registration) {
                    model.setName(t("Анна Петрова"));
                    model.setPassword(QStringLiteral("short"));
                    model.setConfirmation(QStringLiteral("short"));
                    model.submit(); // shows the length message
                }
                if (step.mode == Mode::emailCode)
                    model.setCode(QStringLiteral("1234"));
                settle();
                // Names both the failure and the picture, for example
                // auth-register-sheet-dark.png.
                const QString where = QStringLiteral("%1-%2-%3")
                                          .arg(QString::fromLatin1(step.name),
                                               compact ? QStringLiteral("sheet") : QStringLiteral("window"),
                                               dark ? QStringLiteral("dark") : QStringLiteral("light"));
                expectNothingCut(&screen, where);
                // expectNoOverlap() uses the pointer without a check, so the screen must keep
                // children named "column" and "content".
                expectNoOverlap(screen.findChild<QWidget *>(QStringLiteral("column")), where);
                expectNoOverlap(screen.findChild<QWidget *>(QStringLiteral("content")), where);
                // Short steps stand without a scroll bar.
                if (step.mode != Mode::registration || !compact) {
                    // Of the sixteen pairs of step and size one is exempt: registration with its
                    // message in the compact 590 pixel height may scroll.
                    EXPECT_FALSE(screen.findChild<QScrollArea *>()->verticalScrollBar()->isVisible())
                        << where.toStdString();
                }
                EXPECT_TRUE(screen.grab().save(shotsFolder() + QStringLiteral("/auth-") + where + QStringLiteral(".png")));
            }
        }
    }
}

TEST(AuthenticationLayout, TheScreenScrollsWhenTheWindowIsLow)
{
    AccountTestRig rig;
    PelquinAuthentication screen(*rig.account, rig.clock, true, true, [] {}, [] {});
    // 360 pixels instead of the 590 used above, so the content cannot fit.
    screen.resize(840, 360);
    screen.show();
    settle();
    auto *bar = screen.findChild<QScrollArea *>()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    // A maximum above zero means there really is hidden content to scroll to, not just a bar on
    // display.
    EXPECT_GT(bar->maximum(), 0);
    // Still nothing cut: it scrolls instead.
    expectNothingCut(&screen, QStringLiteral("low"));
}

TEST(AuthenticationLayout, AccountAndProfilePagesLightAndDark)
{
    AccountTestRig rig;
    for (bool dark : {false, true}) {
        Appearance appearance(dark);
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The rig outlives the loop pass, so the second pass starts with the user of the first
        // still signed in. The prompt is only there for a signed-out account.
        if (rig.account->user()) {
            rig.runVoid([&](auto done) { rig.account->logout(done); });
        }
        {
            // The inner scope removes this page before the sign-in, so the profile below is
            // measured on a page built for a signed-in account.
            PelquinAccountPage page(*rig.account, [] {}, [] {});
            page.resize(760, 560);
            page.show();
            settle();
            expectNothingCut(&page, QStringLiteral("prompt-") + suffix);
            EXPECT_TRUE(page.grab().save(shotsFolder() + QStringLiteral("/account-prompt-") + suffix + QStringLiteral(".png")));
        }
        // anna1 in the light pass and anna2 in the dark one, so the passes do not share an
        // account.
        rig.signIn(QStringLiteral("anna%1@example.org").arg(dark ? 2 : 1));
        PelquinAccountPage page(*rig.account, [] {}, [] {});
        page.resize(760, 720);
        page.show();
        settle();
        // Stops here if there is no profile, since the lines below use the pointer directly.
        ASSERT_TRUE(page.profile());
        QTest::mouseClick(page.profile()->findChild<QToolButton *>(QStringLiteral("passwordToggle")), Qt::LeftButton);
        page.profile()->findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("0123456789"));
        // The repeat differs from the new password on purpose, though both have ten characters, so
        // the button is pressed on a form that does not agree with itself.
        page.profile()->findChild<QLineEdit *>(QStringLiteral("confirmation"))->setText(QStringLiteral("9876543210"));
        page.profile()->findChild<QLineEdit *>(QStringLiteral("currentPassword"))->setText(QStringLiteral("secret1"));
        QTest::mouseClick(page.profile()->findChild<QAbstractButton *>(QStringLiteral("updatePassword")), Qt::LeftButton);
        settle();
        expectNothingCut(&page, QStringLiteral("profile-") + suffix);
        EXPECT_TRUE(page.grab().save(shotsFolder() + QStringLiteral("/account-profile-") + suffix + QStringLiteral(".png")));
    }
}

} // namespace
