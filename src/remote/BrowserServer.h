#pragma once

#include "remote/RemoteStates.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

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

// The phone and TV view of a reading session: an HTTP port that serves the
// browser page and, on the next port, a WebSocket that pushes the reading
// state to every page ten times a second while a session is shown. Viewers
// only watch: what they send is read and dropped.
//
// It reads the session (never owns it: held weakly, never changed), the
// prompter settings and the paused flag on every push. In the timed modes
// it runs its own reading position, which moves only while a viewer is
// connected. Viewers that send nothing are served for as long as they stay;
// a device holds at most maxViewersPerAddress places, and a newcomer to a
// full house takes the place of the longest idle viewer of the device
// holding the most. Main thread only.
class BrowserServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxViewers = 32; // the default limits
    static constexpr int maxViewersPerAddress = 8;
    // Connections still in their handshake: enough for a burst from a few
    // hundred devices, so a phone on its way in is never pushed out by
    // the sockets of other devices.
    static constexpr int maxWaiting = 1024;
    static constexpr std::chrono::milliseconds stallTimeout{15000};
    static constexpr qint64 maxMessageBytes = 4096;
    static constexpr int pushIntervalMs = 100;

    struct Dependencies
    {
        NotchSettings *settings = nullptr;  // not null
        pelquin::Clock *clock = nullptr;    // nullptr: pelquin::Clock::system()
        // The running session is paused by the reader; null: never paused.
        std::function<bool()> isPaused;
        // The most viewers connected at once, and from one address.
        int maxViewers = BrowserServer::maxViewers;
        int maxViewersPerAddress = BrowserServer::maxViewersPerAddress;
        // A viewer that takes no byte of its state for this long is closed.
        std::chrono::milliseconds stallTimeout = BrowserServer::stallTimeout;
    };

    // One address of a network interface, for localIPAddress().
    struct InterfaceAddress
    {
        QString interfaceName;
        QString address; // numeric IPv4 text
    };

    explicit BrowserServer(Dependencies dependencies, QObject *parent = nullptr);
    ~BrowserServer() override;

    // The ports come from the settings on every use.
    quint16 httpPort() const;
    quint16 wsPort() const { return quint16(httpPort() + 1); }
    // The page listener runs.
    bool isRunning() const;
    // The WebSocket listener runs too (it can miss its port while the page has its own).
    bool isPushRunning() const;

    // Open WebSocket connections, counted from acceptance.
    int connectionCount() const;

    void start();
    void stop();
    void showContent(ReadingSession *session, const QStringList &words, int totalCharCount, bool hasNextPage);
    // A page change or an edit: new words, the timed position back to 0.
    void updateContent(const QStringList &words, int totalCharCount, bool hasNextPage);
    void hideContent();

    // The page with the WebSocket port written into its script.
    static QByteArray generateHTML(quint16 wsPort);
    // The computer's IPv4 address on the local network, or nothing.
    static std::optional<QString> localIPAddress();
    // The choice behind it: a wired or wireless interface's address first
    // (the first such), else the first other; never 127.0.0.1.
    static std::optional<QString> chooseLocalAddress(const QList<InterfaceAddress> &addresses);
    // Characters before a fractional word position (2.5: half way through
    // the third word), words joined by single blanks, at most `total`.
    static qint64 charOffsetForWordProgress(const QList<int> &wordLengths, double progress, qint64 total);

    // The state of the next push (advances the timed position as a push does).
    BrowserState nextState();

signals:
    void runningChanged();

private:
    void broadcastCurrentState();
    void broadcast(const BrowserState &state);

    NotchSettings &m_settings;
    pelquin::Clock &m_clock;
    std::function<bool()> m_isPaused;
    RemoteListeners *m_listeners;
    std::unique_ptr<pelquin::Timer> m_broadcastTimer;
    EncodedWords m_words;
    qint64 m_totalCharCount = 0;
    bool m_hasNextPage = false;
    QPointer<ReadingSession> m_session;
    double m_timerWordProgress = 0;
    bool m_contentActive = false;
};
