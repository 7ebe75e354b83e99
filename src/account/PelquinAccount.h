#pragma once

#include "account/AccountRecords.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AccountTokenStore;
class PreferencesStore;
class QNetworkAccessManager;
class QNetworkReply;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// Why a backend call or an account step failed.
struct AccountFailure
{
    enum class Kind {
        api,       // message is the user's text; status the HTTP status, 401 for a missing token, or 0
        transport, // no HTTP answer came: connection, time-out, TLS; message is the library's, never shown
        decoding,  // the answer is not the record that was expected
        cancelled, // the user gave up a browser sign-in: nothing to show
    };
    Kind kind = Kind::api;
    QString message;
    int status = 0;

    static AccountFailure api(const QString &message, int status = 0) { return {Kind::api, message, status}; }
    static AccountFailure api(const char *message, int status = 0)
    {
        return api(QString::fromUtf8(message), status);
    }
    bool operator==(const AccountFailure &) const = default;
};

template <typename T>
using AccountResult = std::variant<T, AccountFailure>;

struct PelquinAccountOptions
{
    static constexpr const char *defaultKeychainService = "app.pelquin.account";

    // The backend; none when not configured (every call then fails at once).
    std::optional<QUrl> origin;
    QString keychainService = QString::fromLatin1(defaultKeychainService);
    // A request that has not been answered by then fails as a network failure.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(20)};
    // A browser sign-in whose callback has not come by then ends with a message.
    std::chrono::milliseconds browserTimeout{std::chrono::minutes(10)};
    // Opens the authorize page in the user's browser; false when it could not.
    // Empty: the desktop's handler for web addresses.
    std::function<bool(const QUrl &)> openBrowser;
};

// The account service: the backend origin, the bearer token in the system
// password store, the signed-in user's profile cached in the preferences,
// and the sign-in, profile and sign-out operations. One object on the main
// thread; every operation answers through its callback on the main thread.
//
// User-started operations (sign-in, profile changes, sign-out) run one at a
// time under isBusy; a call while one runs answers at once with its failure
// value and changes nothing. Their failures are published in errorMessage,
// never handed to the caller.
class PelquinAccount : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)
    Q_PROPERTY(bool isWaitingForBrowser READ isWaitingForBrowser NOTIFY isWaitingForBrowserChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString connectionMessage READ connectionMessage NOTIFY connectionMessageChanged)

public:
    using Payload = QMap<QString, QString>;

    // Made on first use with the configured origin (PELQUIN_API_ORIGIN), the
    // system password store and the user's preferences. Main thread.
    static PelquinAccount &shared();
    // The application's one settings store; never makes the account service.
    static PreferencesStore &preferences();
    // The configured origin: PELQUIN_API_ORIGIN when it is an https address
    // with a host, else none.
    static std::optional<QUrl> configuredOrigin();
    static std::optional<QUrl> parseOrigin(const QString &text);

    // The token is read from tokens at once; isLoaded turns true when that
    // read has answered (then the cached profile is shown too).
    PelquinAccount(PelquinAccountOptions options, PreferencesStore &defaults, AccountTokenStore &tokens,
                   pelquin::Clock &clock, QObject *parent = nullptr);
    ~PelquinAccount() override;

    const std::optional<PelquinUser> &user() const { return m_user; }
    bool isBusy() const { return m_isBusy; }
    bool isRestoring() const { return m_isRestoring; }
    bool isLoaded() const { return m_isLoaded; }
    bool isWaitingForBrowser() const { return m_browser != nullptr; }
    QString errorMessage() const { return m_errorMessage; }
    QString connectionMessage() const { return m_connectionMessage; }
    bool hasSession() const { return m_token.has_value(); }
    void clearErrorMessage() { setErrorMessage({}); }

    const std::optional<QUrl> &apiOrigin() const { return m_options.origin; }
    // "unconfigured" without an origin; names the stored secret and the profile.
    QString originText() const;
    QString profileKey() const;

    // The one path of every backend call. path is absolute ("/api/…") and
    // replaces any path of the origin. rawBody, when given, is sent instead
    // of payload. done is always called later, never from inside request().
    void request(const QString &path, std::function<void(AccountResult<QByteArray>)> done,
                 const QString &method = QStringLiteral("GET"), const std::optional<Payload> &payload = std::nullopt,
                 const std::optional<QByteArray> &rawBody = std::nullopt, bool authenticated = true);
    // The text shown for a failure.
    static QString readable(const AccountFailure &failure);
    // The message of a refused answer: the non-blank "error" member of a
    // JSON object of strings, else the generic server text.
    static QString refusalMessage(const QByteArray &body);

    // Re-validates the stored session: a refusal (401) ends it with the
    // backend's text, any other failure keeps it with the connection notice.
    // An answer about a session that has meanwhile ended or been replaced is
    // dropped.
    void restore(std::function<void()> done = {});

    // Sign-in without a browser.
    void authOptions(std::function<void(std::optional<PelquinAuthOptions>)> done);
    void authenticate(bool registering, const QString &name, const QString &email, const QString &password,
                      std::function<void(std::optional<PelquinAuthResult>)> done = {});
    void sendEmailCode(const QString &email, PelquinEmailPurpose purpose,
                       const std::optional<PelquinEmailChallenge> &resending,
                       std::function<void(std::optional<PelquinEmailChallenge>)> done = {});
    void confirmEmail(const PelquinEmailChallenge &challenge, const QString &code, PelquinEmailPurpose purpose,
                      std::function<void(bool)> done = {});
    void resetPassword(const PelquinEmailChallenge &challenge, const QString &code, const QString &password,
                       std::function<void(bool)> done = {});

    // Sign-in through the user's browser: the authorize page opens there and
    // the attempt waits for handleBrowserCallback(), cancelBrowserSignIn() or
    // the browser time-out.
    void signIn(PelquinAuthProvider provider, std::function<void(bool)> done = {});
    // A pelquin-auth address handed in from the desktop. Taken only while an
    // attempt waits for it, and only once; false when it was not taken.
    bool handleBrowserCallback(const QString &address);
    // Ends a waiting browser sign-in with no message.
    void cancelBrowserSignIn();

    // Profile changes and sign-out.
    void updateName(const QString &name, std::function<void(bool)> done = {});
    void changePassword(const QString &current, const QString &replacement, std::function<void(bool)> done = {});
    void logout(std::function<void()> done = {});

signals:
    void userChanged();
    void isBusyChanged(bool busy);
    void isRestoringChanged(bool restoring);
    void isLoadedChanged(bool loaded);
    void isWaitingForBrowserChanged(bool waiting);
    void errorMessageChanged(const QString &message);
    void connectionMessageChanged(const QString &message);

private:
    struct BrowserAttempt;
    template <typename T>
    using Completion = std::function<void(AccountResult<T>)>;

    template <typename T>
    void performAuth(std::function<void(Completion<T>)> operation, std::function<void(std::optional<T>)> done);
    // Stores the token of a session-opening answer, then publishes its user.
    void acceptSession(const QByteArray &body, Completion<bool> done);
    void apply(const PelquinAccountResponse &response);
    void clear();
    void waitForBrowser(const QUrl &page, Completion<QString> done);
    void endBrowserAttempt(AccountResult<QString> outcome);
    void loadProfile();

    void setUser(std::optional<PelquinUser> user);
    void setBusy(bool busy);
    void setRestoring(bool restoring);
    void setErrorMessage(const QString &message);
    void setConnectionMessage(const QString &message);

    PelquinAccountOptions m_options;
    PreferencesStore &m_defaults;
    AccountTokenStore &m_tokens;
    pelquin::Clock &m_clock;
    QNetworkAccessManager *m_network;

    std::optional<QString> m_token; // never published, logged or stored but in the token store
    // Grows whenever the session ends or is replaced; answers about an older
    // one are dropped.
    quint64 m_sessionGeneration = 0;
    std::optional<PelquinUser> m_user;
    bool m_isBusy = false;
    bool m_isRestoring = false;
    bool m_isLoaded = false;
    std::function<void()> m_restoreWhenLoaded;
    QString m_errorMessage;
    QString m_connectionMessage;
    std::unique_ptr<BrowserAttempt> m_browser;
};
