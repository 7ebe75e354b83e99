#pragma once

#include "account/AccountRecords.h"
#include "platform/Clock.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class PelquinAccount;

// The sign-in screen's state and rules, without widgets: the current step,
// the form's inputs, what enables the submit button, the texts of each step,
// the links between steps, the countdown before a new code may be asked
// for, and what each submission sends to the account service and where it
// leads. The screen (PelquinAuthentication) only shows it and hands it the
// user's input.
//
// Account answers land here only while the model exists: each operation's
// callback holds a guarded pointer to it, so a screen closed while a
// request runs is never touched by its answer.
class PelquinAuthenticationModel : public QObject
{
    Q_OBJECT

public:
    enum class Mode { choose, email, emailCode, login, registration, verify, recover, reset };
    Q_ENUM(Mode)
    enum class Field { none, name, email, password, confirmation, code };
    Q_ENUM(Field)

    // One link under the form: its text and the step it leads to.
    struct Link
    {
        QString text;
        Mode target;
        bool operator==(const Link &) const = default;
    };

    // A new password has at least this many characters (graphemes).
    static constexpr int shortestPassword = 10;
    // The message when a new password and its confirmation differ.
    static constexpr const char *passwordsDiffer = "Пароли не совпадают.";

    PelquinAuthenticationModel(PelquinAccount &account, pelquin::Clock &clock, bool startWithRegistration,
                               QObject *parent = nullptr);
    ~PelquinAuthenticationModel() override;

    PelquinAccount &account() const { return m_account; }
    pelquin::Clock &clock() const { return m_clock; }

    // The screen appears: back to the start step, and the sign-in methods are
    // asked for again. The screen goes away: secrets are forgotten, the
    // account's message is cleared and a running options load is dropped.
    void shown();
    void hidden();

    Mode mode() const { return m_mode; }
    const std::optional<PelquinAuthOptions> &options() const { return m_options; }
    const std::optional<PelquinEmailChallenge> &challenge() const { return m_challenge; }
    Field focus() const { return m_focus; }

    const QString &name() const { return m_name; }
    const QString &email() const { return m_email; }
    const QString &password() const { return m_password; }
    const QString &confirmation() const { return m_confirmation; }
    const QString &code() const { return m_code; }
    const std::optional<QString> &validation() const { return m_validation; }
    const std::optional<QString> &notice() const { return m_notice; }

    void setName(const QString &name);
    void setEmail(const QString &email);
    void setPassword(const QString &password);
    void setConfirmation(const QString &confirmation);
    // Keeps the ASCII digits of code, in order, at most six.
    void setCode(const QString &code);
    static QString filterCode(const QString &code);

    // Predicates of the current step.
    bool codeStep() const;
    bool newPasswordStep() const;
    bool codeLoginAvailable() const;
    bool submitDisabled() const;

    // Texts of the current step.
    QString title() const;
    QString instructions() const; // empty: none
    QString submitLabel() const;  // as the button reads while not busy
    QList<Link> links() const;    // under the submit button, the resend row not included
    QList<Field> fields() const;  // the inputs shown, top to bottom
    // The message the error row shows: the form's own, else the account's.
    QString errorText() const;

    // The address the code steps name: the pending challenge's, else the
    // trimmed input.
    QString shownAddress() const;

    // Whole seconds until a new code may be asked for, rounded up; 0 or less
    // once it may.
    qint64 resendSecondsLeft() const;
    // "Повторная отправка через N с", or empty once the link shows.
    QString resendCountdownText() const;

    void switchTo(Mode mode);
    void received(const PelquinEmailChallenge &challenge, Mode mode);
    void submit();
    void resend();

    // Provider sign-in in the user's browser. A provider the loaded options do
    // not list is refused with a message and no browser opens.
    void signIn(PelquinAuthProvider provider);
    bool isProviderAvailable(PelquinAuthProvider provider) const;
    // Gives up a browser sign-in that is waiting for the browser.
    void cancelBrowserSignIn();

    // Runs when the user is signed in by this screen.
    std::function<void()> onComplete;

signals:
    // Anything shown changed: the step, an input, a message, the options.
    void changed();
    // The focus should move to focus().
    void focusRequested(PelquinAuthenticationModel::Field field);

private:
    void setFocus(Field field);
    void complete();
    void loadOptions();

    PelquinAccount &m_account;
    pelquin::Clock &m_clock;
    const bool m_startWithRegistration;

    Mode m_mode = Mode::choose;
    std::optional<PelquinAuthOptions> m_options;
    std::optional<PelquinEmailChallenge> m_challenge;
    pelquin::MonotonicTime m_resendAt;
    Field m_focus = Field::none;
    QString m_name;
    QString m_email;
    QString m_password;
    QString m_confirmation;
    QString m_code;
    std::optional<QString> m_validation;
    std::optional<QString> m_notice;
    // Grows each time the screen appears or goes away; an options answer of
    // an earlier showing is dropped.
    quint64 m_visibility = 0;
};
