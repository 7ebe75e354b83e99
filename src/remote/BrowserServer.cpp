/*
 * Serves a read-only view of a reading session: one port hands out the page, the next pushes the
 * state as JSON over a WebSocket. showContent() stores the session and its words and starts a
 * timer; a tick goes through broadcastCurrentState() to nextState(), which builds the state, and
 * broadcast(), which sends it to the admitted viewers. In the timed modes nextState() also moves
 * the reading position, so the pace depends on how often it is called. start() begins with stop(),
 * which ends any showing, so content has to be shown after the server is started.
 */
#include "remote/BrowserServer.h"

#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "platform/Clock.h"
#include "remote/RemoteListeners.h"
#include "remote/RemotePages.h"
#include "session/ReadingSession.h"

#include <QNetworkInterface>
#include <QThreadPool>

#include <cmath>
#include <memory>
#include <utility>

namespace {

QList<double> levelsOf(const ReadingSession *session)
{
    QList<double> levels;
    if (!session)
        return levels;
    const QList<qreal> source = session->audioLevels();
    levels.reserve(source.size());
    for (qreal level : source)
        levels.append(double(level));
    return levels;
}

} // namespace

// `dependencies.settings` is dereferenced at once and must outlive the server, as must a clock
// passed in. The page callback asks for wsPort() when it runs, so a page carries the port the
// settings hold at that moment.
BrowserServer::BrowserServer(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_settings(*dependencies.settings),
      m_clock(dependencies.clock ? *dependencies.clock : pelquin::Clock::system()),
      m_isPaused(std::move(dependencies.isPaused))
{
    RemoteListeners::Options options;
    options.admitted = {dependencies.maxViewers, dependencies.maxViewersPerAddress};
    options.waiting = {maxWaiting, dependencies.maxViewersPerAddress};
    options.stallTimeout = dependencies.stallTimeout;
    options.maxIncomingMessage = maxMessageBytes;
    options.cacheControl = QByteArrayLiteral("no-cache");
    options.page = [this] { return generateHTML(wsPort()); };
    m_listeners = new RemoteListeners(std::move(options), m_clock, this);
    // A page that reconnects (a restart of the server, a phone back on the
    // network) still shows what it showed before: while nothing is read it
    // would never hear otherwise. While a page is read the next push comes
    // within its interval.
    connect(m_listeners, &RemoteListeners::admittedConnection, this, [this](RemoteListeners::ConnectionId id) {
        if (m_contentActive)
            return;
        if (const std::optional<QByteArray> json = BrowserState{}.toJson())
            m_listeners->sendText(id, QString::fromUtf8(*json));
    });
}

// Defaulted here because the header only forward-declares Timer, and the unique_ptr to it needs
// the complete type to delete it.
BrowserServer::~BrowserServer() = default;

quint16 BrowserServer::httpPort() const
{
    return m_settings.browserServerPort();
}

bool BrowserServer::isRunning() const
{
    return m_listeners->isRunning();
}

bool BrowserServer::isPushRunning() const
{
    return m_listeners->isPushRunning();
}

int BrowserServer::connectionCount() const
{
    return int(m_listeners->connections().size());
}

void BrowserServer::start()
{
    // Makes a second start() a restart, perhaps on a new port. A server that was running then
    // emits runningChanged twice, once from stop() and once below.
    stop();
    m_listeners->start(httpPort());
    emit runningChanged();
}

void BrowserServer::stop()
{
    // Read before the listeners stop, since afterwards it could no longer tell whether anything
    // changed.
    const bool wasRunning = isRunning();
    m_broadcastTimer.reset();
    m_listeners->stop();
    m_contentActive = false;
    if (wasRunning)
        emit runningChanged();
}

void BrowserServer::showContent(ReadingSession *session, const QStringList &words, int totalCharCount,
                                bool hasNextPage)
{
    m_session = session;
    updateContent(words, totalCharCount, hasNextPage);
    m_contentActive = true;
    // Replacing the timer destroys the one before, so showing new content over old never leaves
    // two timers advancing the position at double speed.
    m_broadcastTimer = m_clock.makeTimer([this] { broadcastCurrentState(); }, true);
    m_broadcastTimer->start(std::chrono::milliseconds(pushIntervalMs));
}

void BrowserServer::updateContent(const QStringList &words, int totalCharCount, bool hasNextPage)
{
    // Equal words keep their existing encoding; the timed position below goes back to 0 even then.
    if (words != m_words.words())
        m_words = EncodedWords(words);
    m_totalCharCount = totalCharCount;
    m_hasNextPage = hasNextPage;
    m_timerWordProgress = 0;
}

void BrowserServer::hideContent()
{
    // Cleared first so that no later tick pushes an active state after the inactive one;
    // broadcast() itself doesn't look at this flag.
    m_contentActive = false;
    m_broadcastTimer.reset();
    broadcast(BrowserState{});
    // Nothing shows the words any more (the next session brings its own):
    // a long page's are let go, and off the window's thread, where freeing
    // them one by one would hold it up.
    if (!m_words.words().isEmpty()) {
        // The shared_ptr lets the pool's callable be copied without copying the words, and the
        // exchange leaves m_words empty but usable at once.
        QThreadPool::globalInstance()->start(
            [words = std::make_shared<EncodedWords>(std::exchange(m_words, EncodedWords()))]() mutable { words.reset(); });
    }
}

QByteArray BrowserServer::generateHTML(quint16 wsPort)
{
    return remotePage(RemotePage::browser, wsPort);
}

// Each finished word counts its length plus one blank, and a part of a word is rounded down. With
// lengths 5 and 3, progress 1.5 gives 6 + trunc(0.5 * 3) = 7.
qint64 BrowserServer::charOffsetForWordProgress(const QList<int> &wordLengths, double progress, qint64 total)
{
    // NaN and both infinities count as the start, too.
    if (!std::isfinite(progress) || progress <= 0)
        return 0;
    const qint64 count = wordLengths.size();
    const double wholePart = std::trunc(progress);
    // Compared as doubles before the cast, because converting a double too large for qint64 is
    // undefined.
    const qint64 whole = wholePart >= double(count) ? count : qint64(wholePart);
    qint64 sum = 0;
    for (qint64 i = 0; i < whole; ++i)
        sum += wordLengths[i] + 1;
    if (whole < count)
        sum += qint64(std::trunc((progress - wholePart) * wordLengths[whole]));
    // Past the last word the sum includes a blank that isn't in the text: lengths 5 and 3 add up
    // to 10, which a total of 9 cuts back to 9.
    return std::min(sum, total);
}

BrowserState BrowserServer::nextState()
{
    const ListeningMode mode = m_settings.listeningMode();
    const double speed = m_settings.scrollSpeed();
    const bool paused = m_isPaused && m_isPaused();
    const ReadingSession *session = m_session.data();
    // Judged on the position before this push moves it; once the end is reached, the progress
    // stops growing. An empty page is never at its end.
    const bool atEnd = m_totalCharCount > 0
                       && charOffsetForWordProgress(m_words.lengths(), m_timerWordProgress, m_totalCharCount)
                              >= m_totalCharCount;

    qint64 position = 0;
    switch (mode) {
    case ListeningMode::wordTracking:
        position = session ? session->recognizedCharCount() : 0;
        break;
    case ListeningMode::classic:
        // A tenth of a second's worth of words, matching pushIntervalMs: at speed 3 a push adds
        // 0.3 words. Changing the interval alone would change the reading speed.
        if (!paused && !atEnd)
            m_timerWordProgress += speed * 0.1;
        position = charOffsetForWordProgress(m_words.lengths(), m_timerWordProgress, m_totalCharCount);
        break;
    case ListeningMode::silencePaused:
        // Moves only while the session hears speech; without a session the position stands still.
        if (!paused && !atEnd && session && session->isListening() && session->isSpeaking())
            m_timerWordProgress += speed * 0.1;
        position = charOffsetForWordProgress(m_words.lengths(), m_timerWordProgress, m_totalCharCount);
        break;
    }

    BrowserState state;
    // Points at the member rather than copying it, so the state must be used before the words are
    // next replaced.
    state.words = &m_words;
    state.highlightedCharCount = std::min(m_totalCharCount, position);
    state.totalCharCount = m_totalCharCount;
    state.audioLevels = levelsOf(session);
    state.isListening = session && session->isListening();
    // In the timed modes the end counts as done only when another page follows; word tracking
    // reports it on the last page as well.
    state.isDone = m_totalCharCount > 0 && position >= m_totalCharCount
                   && (mode == ListeningMode::wordTracking || m_hasNextPage);
    state.fontColor = cssColor(m_settings.fontColorPreset());
    state.cueColor = cssColor(m_settings.cueColorPreset());
    state.hasNextPage = m_hasNextPage;
    state.isActive = true;
    state.highlightWords = mode == ListeningMode::wordTracking;
    state.lastSpokenText = session ? session->lastSpokenText() : QString();
    return state;
}

void BrowserServer::broadcastCurrentState()
{
    // Checked before nextState() is called, since that call would advance the timed position with
    // nobody watching.
    if (!m_contentActive || m_listeners->admitted().isEmpty())
        return;
    broadcast(nextState());
}

void BrowserServer::broadcast(const BrowserState &state)
{
    const QList<RemoteListeners::ConnectionId> viewers = m_listeners->admitted();
    if (viewers.isEmpty())
        return;
    const std::optional<QByteArray> json = state.toJson();
    if (!json)
        return;
    // Framed once for every viewer; each send looks its viewer up again,
    // since a viewer that reset its connection is gone after its send.
    const QByteArray frames = RemoteListeners::textMessage(*json);
    for (RemoteListeners::ConnectionId id : viewers)
        m_listeners->sendFrames(id, frames);
}

std::optional<QString> BrowserServer::chooseLocalAddress(const QList<InterfaceAddress> &addresses)
{
    std::optional<QString> preferred;
    std::optional<QString> fallback;
    for (const InterfaceAddress &entry : addresses) {
        QHostAddress ip;
        // Drops text that isn't an address, IPv6 and loopback, so the caller may pass in whatever
        // the interfaces list.
        if (!ip.setAddress(entry.address) || ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
            continue;
        const QString &name = entry.interfaceName;
        // Wired (eth0, enp3s0, eno1) and wireless (wlan0, wlp2s0) interfaces
        // are the ones other devices of the network reach.
        const bool physical = name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth"))
                              || name.startsWith(QLatin1String("wl"));
        // The first of each kind wins, whatever the order between kinds: docker0 listed before
        // wlan0 still yields wlan0's address.
        if (physical && !preferred)
            preferred = ip.toString();
        else if (!physical && !fallback)
            fallback = ip.toString();
    }
    return preferred ? preferred : fallback;
}

std::optional<QString> BrowserServer::localIPAddress()
{
    QList<InterfaceAddress> addresses;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            addresses.append({iface.name(), entry.ip().toString()});
    }
    return chooseLocalAddress(addresses);
}
