#pragma once

#include "remote/RemoteStates.h"
#include "session/ReadingPage.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NotchSettings;
class ReadingSession;
class RemoteListeners;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// The director's server: an HTTP port that serves the director page and,
// on the next port, a WebSocket through which the page sends, edits and
// stops the script and follows the reading.
//
// Every start makes a new access token (32 random bytes as 64 lowercase
// hex digits). The token is not in the page: it travels in the address the
// program shows (pageAddress(), after the "#"), and a connection that has
// not sent it within authDeadline of being accepted is closed, as is one
// that sends anything else first. Without random bytes the server does not
// start. Connections waiting for their token have a pool of their own
// (maxWaiting, maxWaitingPerAddress, the oldest of an address or of the
// busiest address gives way), so sockets that never send a token cannot
// take the places of directors: at most maxConnections directors that sent
// the token, and a further one is closed. The state goes only to
// directors, and only when it changed; a director gets the present state
// as soon as its token is accepted. A director's messages are decoded and
// its scripts prepared on a thread of the server's own, in order; the
// message of a long page's state is put together on another; everything
// else runs on the main thread.
class DirectorServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxConnections = 5;
    // Enough for a burst from a few hundred devices: a director on its way
    // in with the token is never pushed out by sockets of other devices.
    static constexpr int maxWaiting = 1024;
    static constexpr int maxWaitingPerAddress = 4;
    static constexpr std::chrono::milliseconds authDeadline{5000};
    static constexpr qint64 maxMessageBytes = 1 << 20;
    static constexpr int tokenBytes = 32;
    static constexpr int pushIntervalMs = 100;
    // A state whose words' JSON is longer than this has its message made
    // off the main thread.
    static constexpr qsizetype encodedAtOnceBytes = 64 * 1024;
    // After a director's session ends, what its scripts took is handed back
    // to the system once the session's parts have let go of it.
    static constexpr std::chrono::milliseconds memoryGivenBackAfter{5000};

    struct Dependencies
    {
        NotchSettings *settings = nullptr; // not null
        pelquin::Clock *clock = nullptr;   // nullptr: pelquin::Clock::system()
        // Fills the buffer with secure random bytes; false when it cannot.
        // null: the kernel's getrandom().
        std::function<bool(unsigned char *buffer, std::size_t size)> randomBytes;
    };

    explicit DirectorServer(Dependencies dependencies, QObject *parent = nullptr);
    ~DirectorServer() override;

    // A script as a director sent it, with its page (the trimmed text)
    // prepared off the main thread: words, clusters and the page's tables.
    struct Script
    {
        QString text;
        ReadingPage page;
    };

    // The director's commands; called on the main thread for connections
    // that sent the token, in the order they were sent.
    std::function<void(const Script &script)> onSetText;
    std::function<void(const Script &script, int readCharCount)> onUpdateText;
    std::function<void()> onStop;

    quint16 httpPort() const;
    quint16 wsPort() const { return quint16(httpPort() + 1); }
    bool isRunning() const;
    // The WebSocket listener runs too (it can miss its port while the page has its own).
    bool isPushRunning() const;
    // The token of the current start; empty while stopped or when none
    // could be made.
    const QString &authToken() const { return m_authToken; }

    // Open WebSocket connections, counted from acceptance.
    int connectionCount() const;
    // Connections that sent the token.
    int directorCount() const;

    void start();
    void stop();
    void showContent(ReadingSession *session, const QStringList &words, int totalCharCount);
    void updateContent(const QStringList &words, int totalCharCount);
    void hideContent();

    static QByteArray generateHTML(quint16 wsPort);
    // "http://host:port/#token" (without a token "http://host:port"): what
    // the director opens.
    static QString pageAddress(const QString &host, quint16 port, const QString &token);
    // Constant-time comparison of a sent token with the current one; an
    // empty token never matches.
    static bool tokenMatches(const QString &sent, const QString &token);

signals:
    // Started or stopped: the address (with its token) changed.
    void runningChanged();

private:
    using ConnectionId = quint64;

    void handleIncomingMessage(ConnectionId id, const QByteArray &utf8);
    // `script` is the prepared text of a setText or updateText (null: none
    // or not prepared yet).
    void handleCommand(ConnectionId id, const DirectorCommand &command, std::shared_ptr<const Script> script,
                       std::shared_ptr<const EncodedWords> encoded = nullptr);
    // What tells one state from another: the words it was made with and
    // the JSON of everything else.
    struct StateKey
    {
        quint64 wordsVersion = 0;
        QByteArray rest;
        bool operator==(const StateKey &) const = default;
    };

    // The state of the reading as it is now (its words are m_words).
    DirectorState presentState() const;
    // nullopt when the state has no JSON (a level that is not a number).
    std::optional<StateKey> keyOf(const DirectorState &state) const;
    void broadcastCurrentState();
    // Sends a state to every director unless it was the last made. The
    // message of a long page is made on the encoding thread and goes out
    // when it comes back, unless a newer state was made meanwhile.
    void broadcast(const DirectorState &state);
    void sendMade(quint64 generation, const QByteArray &frames);
    bool makeToken();

    NotchSettings &m_settings;
    pelquin::Clock &m_clock;
    std::function<bool(unsigned char *, std::size_t)> m_randomBytes;
    RemoteListeners *m_listeners;
    // Decodes the directors' messages and prepares their scripts, one at a
    // time and in order, off the main thread.
    QThreadPool m_preparation;
    // Makes the messages of long pages' states, one at a time and in order.
    QThreadPool m_encoding;
    std::unique_ptr<pelquin::Timer> m_broadcastTimer;
    QString m_authToken;
    std::shared_ptr<const EncodedWords> m_words = std::make_shared<const EncodedWords>();
    // Counts the changes of m_words.
    quint64 m_wordsVersion = 0;
    // The words of the last script prepared, encoded beside it.
    std::shared_ptr<const EncodedWords> m_preparedWords;
    qint64 m_totalCharCount = 0;
    QPointer<ReadingSession> m_session;
    bool m_contentActive = false;
    // The last state made, whether or not anybody listened, and its
    // message once made (empty while the encoding thread makes it).
    std::optional<StateKey> m_lastState;
    QByteArray m_lastFrames;
    // Counts the states made: a message made for an older one is not sent.
    quint64 m_stateGeneration = 0;
};
