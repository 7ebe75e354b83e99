#include "common/AccountTestRig.h"

#include "shell/PelquinAccountPage.h"
#include "shell/PelquinAppearance.h"
#include "shell/PelquinAuthentication.h"
#include "shell/PelquinFormParts.h"
#include "shell/PelquinProfile.h"
#include "style/PelquinButtons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include "common/TestSupport.h"

namespace {

using Mode = PelquinAuthenticationModel::Mode;
using Knob = AccountBackendStandIn::Knob;

// Decodes a UTF-8 literal, so that the Russian texts can be written readably here and compared as
// QStrings.
QString t(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Looks through the whole widget tree under root, not just direct children. A missing widget, or
// one of another type than T, fails the test by name but still returns null, because the fatal
// ASSERT macros need a void function. Callers that dereference the result at once would then crash
// right after the message.
template <typename T = QWidget>
T *child(QWidget *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// On the sign-in screen the object name belongs to the form field, and the line edit sits inside
// it. The profile differs: its line edits carry the names themselves.
QLineEdit *input(QWidget *root, const char *field)
{
    return child<PelquinFormField>(root, field)->input();
}

// Call this only once the operation has started: an account that is not busy yet satisfies the
// condition at once. The extra round of events delivers what the end of the operation has queued,
// so the widgets are up to date on return.
void waitIdle(AccountTestRig &rig)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.account->isBusy(); }, pelquin::test::deadlineMs));
    QCoreApplication::processEvents();
}

// The texts of the link buttons under the form, in order.
QStringList linkTexts(QWidget *screen)
{
    QStringList texts;
    // The link buttons share the object name "link", so this search needs both the type and the
    // name to collect them.
    for (auto *button : child(screen, "links")->findChildren<PelquinLinkButton *>(QStringLiteral("link")))
        texts << button->text();
    return texts;
}

// ---- the screen takes the appearance's colours

// The desktop switches between light and dark while the first-run screen is
// up: its background follows both ways, so its text never stands light on
// white or dark on black.
TEST(AuthenticationScreen, ItsBackgroundFollowsALiveSwitchBetweenLightAndDark)
{
    // Locals are destroyed in reverse order, so the screen goes before the account and the clock
    // it was given by reference. The tests below keep the same order.
    AccountTestRig rig;
    // Starts from a known light appearance, whatever the desktop or an earlier test has set.
    PelquinAppearance::apply(false);
    PelquinAuthentication screen(*rig.account, rig.clock, false, false, [] {}, [] {});
    screen.resize(900, 700);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // The lightness of the screen's most common colour: its background.
    const auto background = [&] {
        // Lets the screen handle the appearance change before it is painted into the image.
        QCoreApplication::processEvents();
        const QImage image = screen.grab().toImage();
        QHash<QRgb, int> counts;
        // Every fourth pixel in both directions is enough to find the background: at 900 by 700
        // image pixels that is 225 by 175, or 39375 samples instead of 630000.
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                ++counts[image.pixel(x, y)];
        QRgb most = 0;
        // value() gives 0 for a colour that was not counted, so the first entry beats the starting
        // value of most. It also never inserts, unlike operator[], which could invalidate the
        // iterator in the middle of the loop.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(most))
                most = it.key();
        return QColor(most).lightnessF();
    };
    const double light = background();
    PelquinAppearance::apply(true);
    const double dark = background();
    // Checks the way back and also leaves the light appearance in place for the tests that run
    // later in this process.
    PelquinAppearance::apply(false);
    const double lightAgain = background();
    // Lightness runs from 0 to 1. The gap between 0.4 and 0.6 means a middling grey fails both
    // checks, so a background that ignores the switch cannot pass.
    EXPECT_GT(light, 0.6);
    EXPECT_LT(dark, 0.4);
    EXPECT_GT(lightAgain, 0.6);
}

// ---- the screen shows its model

TEST(AuthenticationScreen, TypingReachesTheModelAndTheStepsShowTheirParts)
{
    AccountTestRig rig;
    rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
    int completions = 0;
    int skips = 0;
    // The first flag selects the compact layout of the sheet, the second starts the screen at
    // registration instead of the choice of ways in. The callbacks are the completed sign-in and
    // then the skip.
    PelquinAuthentication screen(*rig.account, rig.clock, false, false, [&] { ++completions; }, [&] { ++skips; });
    screen.resize(900, 700);
    screen.show();
    // The sign-in options arrive asynchronously and decide which choices are enabled, so the
    // choices can only be checked after this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.model().options().has_value(); }, pelquin::test::deadlineMs));

    EXPECT_EQ(child<QLabel>(&screen, "title")->text(), t("Войти в Pelquin"));
    EXPECT_TRUE(child(&screen, "choice.telegram")->isEnabled());
    // The choose step has no form to send, so the submit button stays hidden until a step with
    // fields is entered.
    EXPECT_FALSE(child(&screen, "submit")->isVisible());
    EXPECT_EQ(child<QPushButton>(&screen, "skip")->text(), t("Попробовать без аккаунта"));
    // The window layout spaces its parts by 26, the compact one by 20, as the next test checks.
    EXPECT_EQ(screen.stackSpacing(), 26);
    QTest::mouseClick(child<QPushButton>(&screen, "skip"), Qt::LeftButton);
    EXPECT_EQ(skips, 1);

    QTest::mouseClick(child<QAbstractButton>(&screen, "choice.email"), Qt::LeftButton);
    EXPECT_EQ(screen.model().mode(), Mode::email);
    EXPECT_EQ(child<QLabel>(&screen, "title")->text(), t("Вход по почте"));
    EXPECT_TRUE(input(&screen, "field.email")->isVisible());
    EXPECT_FALSE(input(&screen, "field.password")->isVisible());
    EXPECT_EQ(linkTexts(&screen), QStringList({t("Войти с паролем"), t("Все способы входа")}));
    EXPECT_FALSE(child(&screen, "submit")->isEnabled());

    // The blanks around the address are deliberate: the model keeps the text exactly as typed, the
    // form still counts as ready to send, and the challenge is later found under the address
    // without them.
    QTest::keyClicks(input(&screen, "field.email"), QStringLiteral(" anna@example.org "));
    EXPECT_EQ(screen.model().email(), QStringLiteral(" anna@example.org "));
    EXPECT_TRUE(child(&screen, "submit")->isEnabled());
    QTest::keyClick(input(&screen, "field.email"), Qt::Key_Return);
    // The checks from here to the screenshot look at the busy state, so they have to stay before
    // waitIdle, which lets the answer in. trimmed() allows for padding around the busy caption,
    // while the idle caption further down must match exactly.
    EXPECT_EQ(child<QPushButton>(&screen, "submit")->text().trimmed(), t("Подождите…"));
    EXPECT_TRUE(child(&screen, "submitSpinner")->isVisible());
    EXPECT_FALSE(child(&screen, "skip")->isEnabled());
    EXPECT_FALSE(input(&screen, "field.email")->isEnabled());
    QCoreApplication::sendPostedEvents(); // the layout, not the account's answer
    // Saving does not create directories, so the folder is made first. The picture is there to be
    // looked at; no check depends on it.
    QDir().mkpath(QStringLiteral(PELQUIN_BINARY_DIR "/shell-shots"));
    screen.grab().save(QStringLiteral(PELQUIN_BINARY_DIR "/shell-shots/auth-email-busy-window-light.png"));
    waitIdle(rig);
    ASSERT_EQ(screen.model().mode(), Mode::emailCode);
    EXPECT_EQ(child<QPushButton>(&screen, "submit")->text(), t("Войти"));

    // The code input keeps digits only, also what is pasted or typed into it.
    QLineEdit *code = input(&screen, "field.code");
    // An inactive window never has keyboard focus, and the platform may refuse to activate this
    // one, so the focus only counts when the window is active.
    EXPECT_TRUE(code->hasFocus() || QApplication::focusWidget() == code || !screen.isActiveWindow());
    // Nine digits are typed among other characters: 1 and 2, then 3 to 9. The field drops the
    // dash, the letters and the space, and stops at six digits, so 789 is lost.
    QTest::keyClicks(code, QStringLiteral("12-ab 3456789"));
    EXPECT_EQ(code->text(), QStringLiteral("123456"));
    EXPECT_EQ(screen.model().code(), QStringLiteral("123456"));

    // The resend row counts down on the screen's clock, then offers the link.
    auto *countdown = child<QLabel>(&screen, "resend");
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_EQ(countdown->text(), t("Повторная отправка через 60 с"));
    // The countdown follows the rig's clock, so no real time passes: 60 less 15 leaves 45, and
    // another 45 seconds bring it to zero, where the link takes over.
    rig.clock.advance(std::chrono::seconds(15));
    EXPECT_EQ(countdown->text(), t("Повторная отправка через 45 с"));
    rig.clock.advance(std::chrono::seconds(45));
    EXPECT_FALSE(countdown->isVisible());
    EXPECT_TRUE(child(&screen, "resendLink")->isVisible());

    // The field is already full with six digits, so without clearing it the real code would be
    // dropped key by key.
    code->clear();
    QTest::keyClicks(code, rig.backend.lastChallenge(QStringLiteral("anna@example.org"))->code);
    QTest::mouseClick(child<QPushButton>(&screen, "submit"), Qt::LeftButton);
    waitIdle(rig);
    EXPECT_EQ(completions, 1);
}

// Runs in the compact layout and starts at registration, then moves on to the login and choose
// steps to see how one error row is filled and emptied.
TEST(AuthenticationScreen, ErrorRowPrefersTheFormsOwnMessageAndTheSheetReadsItsOwnSkip)
{
    AccountTestRig rig;
    // The fixed answer has to be in place before the screen is built, since the screen asks for
    // the options by itself. An empty provider list is what disables Telegram below.
    rig.backend.setKnob("/api/auth/options",
                        Knob::answer(200, R"({"emailRegistration":true,"emailRecovery":true,"providers":[]})"));
    PelquinAuthentication screen(*rig.account, rig.clock, true, true, [] {}, [] {});
    screen.resize(840, 590);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.model().options().has_value(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(screen.stackSpacing(), 20);
    EXPECT_EQ(child<QPushButton>(&screen, "skip")->text(), t("Продолжить без входа"));
    EXPECT_EQ(screen.model().mode(), Mode::registration);

    screen.model().setName(QStringLiteral("<b>Анна</b>"));
    screen.model().setEmail(QStringLiteral("a@example.org"));
    // Five characters, under the minimum of ten. The confirmation matches, so the length is the
    // only thing to complain about in the passwords.
    screen.model().setPassword(QStringLiteral("short"));
    screen.model().setConfirmation(QStringLiteral("short"));
    QTest::mouseClick(child<QPushButton>(&screen, "submit"), Qt::LeftButton);
    // The same row is used by all steps, so this pointer stays valid for the checks after the mode
    // changes.
    auto *error = child<PelquinMessageRow>(&screen, "error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->message(), t("Придумайте пароль не короче 10 символов."));
    EXPECT_EQ(error->accessibleName(), t("Ошибка. Придумайте пароль не короче 10 символов."));
    // Backend texts are shown as plain text.
    for (QLabel *label : error->findChildren<QLabel *>())
        EXPECT_TRUE(label->textFormat() == Qt::PlainText || label->text().isEmpty());

    // The choose step: Telegram is not offered, Google is refused with a message.
    QTest::mouseClick(child<QPushButton>(&screen, "link"), Qt::LeftButton); // "Вернуться ко входу"
    EXPECT_EQ(screen.model().mode(), Mode::login);
    // Changing the step clears the message of the step before, so an old error is not read as
    // belonging to the new form.
    screen.model().switchTo(Mode::choose);
    EXPECT_FALSE(error->isVisible());
    EXPECT_FALSE(child(&screen, "choice.telegram")->isEnabled());
    // Google stays clickable although the options do not list it: the click is answered with a
    // message, and the empty list of opened pages shows that no browser step began.
    QTest::mouseClick(child<QAbstractButton>(&screen, "choice.google"), Qt::LeftButton);
    EXPECT_EQ(error->message(), t("Вход через Google пока недоступен."));
    EXPECT_TRUE(rig.opened.isEmpty());
}

// Without an account server the screen says so before anything is pressed:
// the choices that need it are unavailable, and the way on without an
// account is the one button, in the window and in the sheet.
TEST(AuthenticationScreen, WithoutAnAccountServerItSaysSoAndOffersTheWayOn)
{
    // Passing false builds the rig without an account server.
    AccountTestRig rig(false);
    for (const bool compact : {false, true}) {
        int skips = 0;
        PelquinAuthentication screen(
            *rig.account, rig.clock, compact, false, [] {}, [&] { ++skips; });
        screen.resize(compact ? 840 : 900, compact ? 590 : 700);
        screen.show();
        // One round of events and no waiting for options: the notice has to be there from the
        // start.
        QCoreApplication::processEvents();
        auto *note = child<QLabel>(&screen, "backendUnavailable");
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), t("Сервер аккаунтов ещё не настроен. Пока можно пользоваться суфлёром без входа."));
        for (const char *choice : {"choice.google", "choice.email", "choice.telegram"})
            EXPECT_FALSE(child(&screen, choice)->isEnabled()) << choice;
        EXPECT_FALSE(child(&screen, "skip")->isVisible());
        auto *way = child<PelquinPrimaryButton>(&screen, "skipPrimary");
        ASSERT_NE(way, nullptr);
        EXPECT_TRUE(way->isVisible());
        EXPECT_TRUE(way->isEnabled());
        EXPECT_EQ(way->text(), compact ? t("Продолжить без входа") : t("Попробовать без аккаунта"));
        QTest::mouseClick(way, Qt::LeftButton);
        EXPECT_EQ(skips, 1);
        // Nothing was asked of the server that is not there.
        EXPECT_TRUE(child<PelquinMessageRow>(&screen, "error")->message().isEmpty());
    }
}

// Disabling a field takes the focus away from it, so after a failed attempt the screen has to put
// it back where the user was, with the typed text kept for correction.
TEST(AuthenticationScreen, AFailedSubmissionGivesTheFocusBack)
{
    AccountTestRig rig;
    PelquinAuthentication screen(*rig.account, rig.clock, false, false, [] {}, [] {});
    screen.resize(900, 700);
    screen.show();
    screen.activateWindow();
    // hasFocus() is only true inside the active window, so the focus checks below mean nothing
    // until the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    screen.model().switchTo(Mode::login);
    QLineEdit *email = input(&screen, "field.email");
    QLineEdit *password = input(&screen, "field.password");
    EXPECT_TRUE(email->hasFocus());
    QTest::keyClicks(email, QStringLiteral("nobody@example.org"));
    password->setFocus();
    QTest::keyClicks(password, QStringLiteral("wrong"));
    QTest::keyClick(password, Qt::Key_Return);
    // Return sends the form, and the fields are locked while the account is busy.
    EXPECT_FALSE(password->isEnabled());
    waitIdle(rig);
    EXPECT_EQ(child<PelquinMessageRow>(&screen, "error")->message(), t("Неверный адрес или пароль."));
    EXPECT_TRUE(password->isEnabled());
    EXPECT_TRUE(password->hasFocus());
    EXPECT_EQ(password->text(), QStringLiteral("wrong"));
}

// Cancelling is neither a success nor a failure: the choices come back, no error is shown and the
// completion callback does not run.
TEST(AuthenticationScreen, TheBrowserStepCanBeCancelled)
{
    AccountTestRig rig;
    int completions = 0;
    PelquinAuthentication screen(*rig.account, rig.clock, true, false, [&] { ++completions; }, [] {});
    screen.resize(840, 590);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.model().options().has_value(); }, pelquin::test::deadlineMs));
    EXPECT_FALSE(child(&screen, "browserWait")->isVisible());
    QTest::mouseClick(child<QAbstractButton>(&screen, "choice.telegram"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.account->isWaitingForBrowser(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(child(&screen, "browserWait")->isVisible());
    EXPECT_TRUE(child(&screen, "choicesSpinner")->isVisible());
    EXPECT_FALSE(child(&screen, "choice.google")->isEnabled());
    // During the browser step the other ways on are locked, and cancel is the button that must
    // stay usable, or the user would be stuck until the browser answers.
    EXPECT_FALSE(child(&screen, "skip")->isEnabled());
    auto *cancel = child<QPushButton>(&screen, "cancelBrowser");
    EXPECT_TRUE(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    waitIdle(rig);
    EXPECT_FALSE(rig.account->isWaitingForBrowser());
    EXPECT_FALSE(child(&screen, "browserWait")->isVisible());
    EXPECT_FALSE(child<PelquinMessageRow>(&screen, "error")->isVisible());
    EXPECT_TRUE(child(&screen, "choice.google")->isEnabled());
    EXPECT_EQ(completions, 0);
}

// A sign-in that ends after its sheet was closed and destroyed touches
// nothing of it (the ASan build turns any such touch into a failure), and
// the account still ends signed in.
TEST(AuthenticationScreen, ClosingTheSheetWhileASignInRunsIsSafe)
{
    // A password sign-in.
    {
        AccountTestRig rig;
        rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
        // Holds the login answer back long enough for the sheet to be closed and deleted while the
        // request is still running.
        rig.backend.setKnob("/api/auth/login", Knob::delayed(300));
        int completions = 0;
        auto *sheet = new QDialog;
        sheet->resize(840, 590);
        auto *layout = new QVBoxLayout(sheet);
        // The sheet is the screen's parent, so deleting the sheet deletes the screen and its model
        // with it.
        auto *screen = new PelquinAuthentication(*rig.account, rig.clock, true, false, [&] { ++completions; }, [] {},
                                                 sheet);
        layout->addWidget(screen);
        sheet->show();
        screen->model().switchTo(Mode::login);
        QTest::keyClicks(input(screen, "field.email"), QStringLiteral("anna@example.org"));
        QTest::keyClicks(input(screen, "field.password"), QStringLiteral("secret1"));
        QTest::keyClick(input(screen, "field.password"), Qt::Key_Return);
        // Guards the scenario itself: if the sign-in were already over here, deleting the sheet
        // would prove nothing.
        ASSERT_TRUE(rig.account->isBusy());
        sheet->close();
        delete sheet;
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.account->user().has_value(); }, pelquin::test::deadlineMs));
        waitIdle(rig);
        // The account finishes on its own, but the completion belonged to the destroyed screen and
        // must not be called.
        EXPECT_EQ(completions, 0);
    }
    // A browser sign-in.
    {
        AccountTestRig rig;
        int completions = 0;
        auto screen = std::make_unique<PelquinAuthentication>(*rig.account, rig.clock, true, false,
                                                              [&] { ++completions; }, [] {});
        screen->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->model().options().has_value(); }, pelquin::test::deadlineMs));
        QTest::mouseClick(child<QAbstractButton>(screen.get(), "choice.google"), Qt::LeftButton);
        // The page address has to be known before the screen goes, because the callback is built
        // from it afterwards.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.opened.isEmpty(); }, pelquin::test::deadlineMs));
        screen.reset();
        // browse() plays the user's part in the browser and yields the callback that the account
        // is then given, with the screen already gone.
        EXPECT_TRUE(rig.account->handleBrowserCallback(rig.browse(rig.opened.first())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.account->user().has_value(); }, pelquin::test::deadlineMs));
        waitIdle(rig);
        EXPECT_EQ(completions, 0);
    }
    // The completion itself closes the sheet.
    {
        AccountTestRig rig;
        rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), t("Анна"));
        PelquinAuthentication *screen = nullptr;
        int completions = 0;
        // The callback captures the pointer by reference and so sees the value assigned after
        // construction. It deletes the screen from inside the screen's own call, so nothing of the
        // screen may be used once the completion has run.
        screen = new PelquinAuthentication(*rig.account, rig.clock, true, false,
                                           [&] {
                                               ++completions;
                                               delete screen;
                                               screen = nullptr;
                                           },
                                           [] {});
        screen->show();
        screen->model().switchTo(Mode::login);
        screen->model().setEmail(QStringLiteral("anna@example.org"));
        screen->model().setPassword(QStringLiteral("secret1"));
        screen->model().submit();
        // Waits on the counter and not on anything of the screen, which no longer exists when the
        // condition turns true.
        ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, pelquin::test::deadlineMs));
        EXPECT_EQ(screen, nullptr);
    }
}

// ---- the profile

struct SignedInProfile
{
    // Members are destroyed in reverse order, so the profile goes before the account it refers to.
    // Keep the rig declared first.
    AccountTestRig rig;
    int logouts = 0;
    std::unique_ptr<PelquinProfile> profile;

    // The user must be signed in before the profile is built, since the profile shows that user.
    // The sign-out callback keeps this pointer, so the fixture has to stay where it was created.
    SignedInProfile()
    {
        rig.signIn();
        profile = std::make_unique<PelquinProfile>(*rig.account, [this] { ++logouts; });
        profile->resize(700, 700);
        profile->show();
    }
    QLineEdit *field(const char *name) { return child<QLineEdit>(profile.get(), name); }
    QPushButton *button(const char *name) { return child<QPushButton>(profile.get(), name); }
};

TEST(Profile, RenameFollowsItsEnableRulesAndSendsTheNameAsTyped)
{
    SignedInProfile p;
    EXPECT_EQ(child<QLabel>(p.profile.get(), "userName")->text(), t("Анна"));
    EXPECT_EQ(child<QLabel>(p.profile.get(), "avatar")->text(), t("А"));
    EXPECT_EQ(child<QLabel>(p.profile.get(), "userEmail")->text(), QStringLiteral("anna@example.org"));
    QLineEdit *name = p.field("name");
    EXPECT_EQ(name->text(), t("Анна"));
    // Saving needs a name that is not blank and differs from the current one. The comparison is
    // exact: "Анна " with a trailing space is five characters against four, so it counts as a
    // change, while three spaces alone count as blank.
    const struct
    {
        const char *typed;
        bool enabled;
    } cases[] = {{"Анна", false}, {"   ", false}, {"", false}, {"Анна ", true}, {"Аня", true}};
    for (const auto &c : cases) {
        name->setText(t(c.typed));
        EXPECT_EQ(p.button("save")->isEnabled(), c.enabled) << c.typed;
    }
    name->setText(t("Анна "));
    QTest::mouseClick(p.button("save"), Qt::LeftButton);
    EXPECT_FALSE(p.button("save")->isEnabled());
    EXPECT_FALSE(p.button("logout")->isEnabled());
    waitIdle(p.rig);
    EXPECT_EQ(p.rig.account->user()->name, t("Анна "));
    // Looks at the request itself, not just at the resulting user, to show that the trailing space
    // was sent and not trimmed on the way.
    EXPECT_EQ(p.rig.backend.requestsFor("/api/me").last().json().value("name").toString(), t("Анна "));
    EXPECT_EQ(child<PelquinMessageRow>(p.profile.get(), "notice")->message(), t("Имя сохранено."));
    // The field now equals the new name: nothing more to save.
    EXPECT_FALSE(p.button("save")->isEnabled());
}

// Goes through the three stages in turn: rules that keep the button disabled, a mismatch reported
// on the click without a request, and answers from the backend, first a refusal and then a
// success.
TEST(Profile, PasswordChangeChecksLocallyThenAsksTheBackend)
{
    SignedInProfile p;
    auto *toggle = child<QToolButton>(p.profile.get(), "passwordToggle");
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_FALSE(child(p.profile.get(), "passwordGroup")->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(child(p.profile.get(), "passwordGroup")->isVisible());

    QPushButton *update = p.button("updatePassword");
    p.field("currentPassword")->setText(QStringLiteral("secret1"));
    // Nine letters take eighteen bytes in UTF-8, so a limit of ten counted in bytes would wrongly
    // let this through. The limit is counted in characters.
    p.field("newPassword")->setText(t("абвгдеёжз")); // nine
    p.field("confirmation")->setText(t("абвгдеёжз"));
    EXPECT_FALSE(update->isEnabled());
    p.field("newPassword")->setText(t("абвгдеёжзи")); // ten, twenty bytes
    p.field("confirmation")->clear();
    EXPECT_FALSE(update->isEnabled());
    // Ten characters, but not the same ones. A mismatch leaves the button enabled and is only
    // reported after the click.
    p.field("confirmation")->setText(QStringLiteral("different1"));
    EXPECT_TRUE(update->isEnabled());
    QTest::mouseClick(update, Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(p.profile.get(), "passwordError")->text(), t("Пароли не совпадают."));
    // Gives a request that should not exist time to reach the backend, so the empty list below is
    // meaningful.
    QTest::qWait(50);
    EXPECT_TRUE(p.rig.backend.requestsFor("/api/auth/password").isEmpty());

    // A refused current password keeps the fields and shows the account's text.
    p.field("currentPassword")->setText(QStringLiteral("wrong"));
    p.field("confirmation")->setText(t("абвгдеёжзи"));
    QTest::mouseClick(update, Qt::LeftButton);
    waitIdle(p.rig);
    EXPECT_FALSE(child<QLabel>(p.profile.get(), "passwordError")->isVisible());
    // Two labels share the work: passwordError shows the local checks, and this one shows what the
    // account reports. The next attempt clears the local one.
    auto *error = child<QLabel>(p.profile.get(), "error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), p.rig.account->errorMessage());
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(p.field("currentPassword")->text(), QStringLiteral("wrong"));

    // Only the refused field is replaced. The attempt can succeed because the new password and its
    // confirmation were kept.
    p.field("currentPassword")->setText(QStringLiteral("secret1"));
    QTest::mouseClick(update, Qt::LeftButton);
    waitIdle(p.rig);
    EXPECT_EQ(child<PelquinMessageRow>(p.profile.get(), "notice")->message(),
              t("Пароль обновлён. На других устройствах потребуется войти заново."));
    // After a success no password stays in the form.
    EXPECT_TRUE(p.field("currentPassword")->text().isEmpty());
    EXPECT_TRUE(p.field("newPassword")->text().isEmpty());
    EXPECT_TRUE(p.field("confirmation")->text().isEmpty());
    EXPECT_FALSE(error->isVisible());
}

TEST(Profile, SignOutRunsTheGivenActionOnlyWhileNothingElseRuns)
{
    SignedInProfile p;
    // While a rename runs, every button that starts an operation is disabled.
    p.rig.backend.setKnob("/api/me", Knob::delayed(200));
    p.field("name")->setText(QStringLiteral("Anna"));
    QTest::mouseClick(p.button("save"), Qt::LeftButton);
    // The busy state must really be reached, or the disabled buttons below would not be tested for
    // the right reason.
    ASSERT_TRUE(p.rig.account->isBusy());
    EXPECT_FALSE(p.button("logout")->isEnabled());
    EXPECT_FALSE(p.button("save")->isEnabled());
    EXPECT_FALSE(p.button("updatePassword")->isEnabled());
    // A click on a disabled button does nothing. The same click after the rename has ended runs
    // the action exactly once.
    QTest::mouseClick(p.button("logout"), Qt::LeftButton);
    EXPECT_EQ(p.logouts, 0);
    waitIdle(p.rig);
    EXPECT_TRUE(p.button("logout")->isEnabled());
    QTest::mouseClick(p.button("logout"), Qt::LeftButton);
    EXPECT_EQ(p.logouts, 1);
}

// Signing in through Google yields a user without a password, and for such a user the whole
// password section is hidden.
TEST(Profile, AnAccountWithoutPasswordHasNoPasswordForm)
{
    AccountTestRig rig;
    rig.account->signIn(PelquinAuthProvider::google);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.opened.isEmpty(); }, pelquin::test::deadlineMs));
    ASSERT_TRUE(rig.account->handleBrowserCallback(rig.browse(rig.opened.first())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.account->user().has_value(); }, pelquin::test::deadlineMs));
    // Compares with a known false: an empty optional, meaning that it is not known whether there
    // is a password, would fail here.
    ASSERT_EQ(rig.account->user()->hasPassword, std::optional<bool>(false));
    PelquinProfile profile(*rig.account, [] {});
    profile.show();
    EXPECT_FALSE(child(&profile, "passwordSection")->isVisible());
}

// ---- the account page

TEST(AccountPage, FollowsTheUserAndSignsOutThroughTheProfile)
{
    AccountTestRig rig;
    int signIns = 0;
    int logouts = 0;
    bool signedOutWhenCalled = false;
    PelquinAccountPage page(*rig.account, [&] { ++signIns; },
                            [&] {
                                // Records the state at the moment of the call: the user must
                                // already be gone when the workspace is told about the sign-out.
                                ++logouts;
                                signedOutWhenCalled = !rig.account->user().has_value();
                            });
    page.resize(700, 600);
    page.show();
    EXPECT_EQ(page.profile(), nullptr);
    EXPECT_TRUE(page.prompt()->isVisible());
    QTest::mouseClick(child<QPushButton>(&page, "signIn"), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);

    rig.signIn();
    ASSERT_NE(page.profile(), nullptr);
    EXPECT_FALSE(page.prompt()->isVisible());
    EXPECT_TRUE(page.profile()->isVisible());

    // Another user signing in gets a profile of their own.
    PelquinProfile *first = page.profile();
    // Leaves an unsaved edit behind. If the page kept this profile for the next user, the text
    // would still be in the field instead of the new name.
    child<QLineEdit>(first, "name")->setText(QStringLiteral("half-typed"));
    rig.backend.addUser(QStringLiteral("boris@example.org"), QStringLiteral("secret2"), t("Борис"));
    // Signs in the second user directly over the first, with no sign-out between. run() waits for
    // the callback and hands back its result.
    const auto other = rig.run<std::optional<PelquinAuthResult>>([&](auto done) {
        rig.account->authenticate(false, QString(), QStringLiteral("boris@example.org"), QStringLiteral("secret2"),
                                  done);
    });
    ASSERT_TRUE(other);
    ASSERT_NE(page.profile(), nullptr);
    EXPECT_EQ(child<QLineEdit>(page.profile(), "name")->text(), t("Борис"));
    EXPECT_EQ(child<QLabel>(page.profile(), "userName")->text(), t("Борис"));

    QTest::mouseClick(child<QPushButton>(page.profile(), "logout"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logouts == 1; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(signedOutWhenCalled);
    EXPECT_EQ(page.profile(), nullptr);
    EXPECT_TRUE(page.prompt()->isVisible());
    // Leaves room for a second, unwanted call of the sign-out action before the counter is checked
    // again.
    QTest::qWait(20);
    EXPECT_EQ(logouts, 1);
}

// The page has to follow the account also when the session ends without the user pressing
// anything.
TEST(AccountPage, ARefusedSessionTurnsTheProfileIntoThePrompt)
{
    AccountTestRig rig;
    rig.signIn();
    PelquinAccountPage page(*rig.account, [] {}, [] {});
    page.show();
    ASSERT_NE(page.profile(), nullptr);
    // The stored token is refused from now on, so restoring the session ends with no user, and the
    // page must drop the profile it was showing.
    rig.backend.revokeToken(rig.storedToken());
    rig.runVoid([&](auto done) { rig.account->restore(done); });
    EXPECT_FALSE(rig.account->user());
    EXPECT_EQ(page.profile(), nullptr);
    EXPECT_TRUE(page.prompt()->isVisible());
}

// The page goes away while the sign-out runs: the workspace's action still
// runs when it ends, and nothing of the page is touched.
TEST(AccountPage, SignOutEndingAfterThePageWentAwayIsSafe)
{
    AccountTestRig rig;
    rig.signIn();
    // Keeps the sign-out running while the page is destroyed.
    rig.backend.setKnob("/api/auth/logout", Knob::delayed(300));
    int logouts = 0;
    auto page = std::make_unique<PelquinAccountPage>(*rig.account, [] {}, [&] { ++logouts; });
    page->show();
    ASSERT_NE(page->profile(), nullptr);
    QTest::mouseClick(child<QPushButton>(page->profile(), "logout"), Qt::LeftButton);
    ASSERT_TRUE(rig.account->isBusy());
    // Takes the profile, whose button started the sign-out, away together with the page. The
    // action must therefore be kept alive by the running operation and not by the page.
    page.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logouts == 1; }, pelquin::test::deadlineMs));
    EXPECT_FALSE(rig.account->user());
}

} // namespace
