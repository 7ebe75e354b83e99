#include "remote/DirectorServer.h"

#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "core/ScriptLimits.h"
#include "platform/Clock.h"
#include "platform/LargeBuffers.h"
#include "remote/RemoteListeners.h"
#include "remote/RemotePages.h"
#include "session/ReadingSession.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace {

bool kernelRandomBytes(unsigned char *buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += std::size_t(got);
    }
    return true;
}

} // namespace

DirectorServer::DirectorServer(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_settings(*dependencies.settings),
      m_clock(dependencies.clock ? *dependencies.clock : pelquin::Clock::system()),
      m_randomBytes(dependencies.randomBytes ? std::move(dependencies.randomBytes) : kernelRandomBytes)
{
    RemoteListeners::Options options;
    options.waiting = {maxWaiting, maxWaitingPerAddress};
    options.admissionDeadline = authDeadline;
    options.admitted = {maxConnections, maxConnections};
    options.admitOnOpen = false;
    options.makeRoomWhenFull = false;
    options.maxIncomingMessage = maxMessageBytes;
    options.cacheControl = QByteArrayLiteral("no-store");
    options.page = [this] { return generateHTML(wsPort()); };
    m_listeners = new RemoteListeners(std::move(options), m_clock, this);
    connect(m_listeners, &RemoteListeners::textReceived, this, &DirectorServer::handleIncomingMessage);
    m_preparation.setMaxThreadCount(1);
    m_encoding.setMaxThreadCount(1);
}

DirectorServer::~DirectorServer()
{
    // Nothing prepared or made may arrive for a server that is gone.
    m_preparation.clear();
    m_encoding.clear();
    m_preparation.waitForDone();
    m_encoding.waitForDone();
}

quint16 DirectorServer::httpPort() const
{
    return m_settings.directorServerPort();
}

bool DirectorServer::isRunning() const
{
    return m_listeners->isRunning();
}

bool DirectorServer::isPushRunning() const
{
    return m_listeners->isPushRunning();
}

bool DirectorServer::makeToken()
{
    unsigned char bytes[tokenBytes];
    if (!m_randomBytes(bytes, sizeof bytes)) {
        m_authToken.clear();
        return false;
    }
    m_authToken = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), tokenBytes).toHex());
    return true;
}

int DirectorServer::connectionCount() const
{
    return int(m_listeners->connections().size());
}

int DirectorServer::directorCount() const
{
    return int(m_listeners->admitted().size());
}

void DirectorServer::start()
{
    stop();
    // Without a token nobody could authenticate, and a guessable one would
    // let anybody on the network drive the prompter.
    if (makeToken())
        m_listeners->start(httpPort());
    emit runningChanged();
}

void DirectorServer::stop()
{
    const bool wasRunning = isRunning();
    m_broadcastTimer.reset();
    m_listeners->stop();
    m_contentActive = false;
    if (wasRunning) {
        m_authToken.clear();
        emit runningChanged();
    }
}

void DirectorServer::showContent(ReadingSession *session, const QStringList &words, int totalCharCount)
{
    m_session = session;
    updateContent(words, totalCharCount);
    m_contentActive = true;
    m_broadcastTimer = m_clock.makeTimer([this] { broadcastCurrentState(); }, true);
    m_broadcastTimer->start(std::chrono::milliseconds(pushIntervalMs));
}

void DirectorServer::updateContent(const QStringList &words, int totalCharCount)
{
    // The words of a script this server prepared come encoded already (the
    // comparison of a shared list costs nothing).
    std::shared_ptr<const EncodedWords> previous;
    if (m_preparedWords && words == m_preparedWords->words()) {
        // Taken: no second copy of a long script kept.
        previous = std::exchange(m_words, std::exchange(m_preparedWords, nullptr));
        ++m_wordsVersion;
    } else if (words != m_words->words()) {
        previous = std::exchange(m_words, std::make_shared<const EncodedWords>(words));
        ++m_wordsVersion;
    }
    m_totalCharCount = totalCharCount;
    // The words of the script before are let go on the preparation thread:
    // freeing a long script's words one by one would hold up the window's.
    if (previous && !previous->words().isEmpty())
        m_preparation.start([previous = std::move(previous)]() mutable { previous.reset(); });
}

void DirectorServer::hideContent()
{
    m_contentActive = false;
    m_broadcastTimer.reset();
    broadcast(DirectorState{});
    // The session's words are let go (on the preparation thread, as a long
    // script's are), and a while later, when the session's other parts have
    // let go of theirs, the memory they all took goes back to the system:
    // the C library would keep it for good.
    std::shared_ptr<const EncodedWords> words = std::exchange(m_words, std::make_shared<const EncodedWords>());
    std::shared_ptr<const EncodedWords> prepared = std::exchange(m_preparedWords, nullptr);
    ++m_wordsVersion;
    m_preparation.start([words = std::move(words), prepared = std::move(prepared)]() mutable {
        words.reset();
        prepared.reset();
    });
    m_clock.singleShot(memoryGivenBackAfter, this, [this] { m_preparation.start([] { pelquin::giveFreedMemoryBack(); }); });
}

QByteArray DirectorServer::generateHTML(quint16 wsPort)
{
    return remotePage(RemotePage::director, wsPort);
}

QString DirectorServer::pageAddress(const QString &host, quint16 port, const QString &token)
{
    QString address = QStringLiteral("http://") + host + u':' + QString::number(port);
    if (!token.isEmpty())
        address += QStringLiteral("/#") + token;
    return address;
}

bool DirectorServer::tokenMatches(const QString &sent, const QString &token)
{
    if (token.isEmpty())
        return false;
    const QByteArray a = sent.toUtf8();
    const QByteArray b = token.toUtf8();
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// ---- connections ------------------------------------------------------------

namespace {

bool carriesScript(const DirectorCommand &command)
{
    return command.text && (command.type == QLatin1String("setText") || command.type == QLatin1String("updateText"));
}

// Why a director's script is not taken (over the program's limit); nullopt
// when it is.
std::optional<QString> scriptRefusal(const DirectorCommand &command)
{
    return carriesScript(command) ? ScriptLimits::checkCharacters(command.text->size()) : std::nullopt;
}

// A director's script with its page prepared (the work that must stay
// off the main thread for a long script).
std::shared_ptr<const DirectorServer::Script> prepareScript(const QString &text)
{
    return std::make_shared<const DirectorServer::Script>(
        DirectorServer::Script{text, ReadingPage::prepare(text.trimmed())});
}

} // namespace

void DirectorServer::handleIncomingMessage(ConnectionId id, const QByteArray &utf8)
{
    if (!m_listeners->isAdmitted(id)) {
        // Small (the listeners cap it) and mostly the token: read here.
        const std::optional<DirectorCommand> command = DirectorCommand::decode(utf8);
        if (!command)
            return; // ignored; the deadline still applies
        QMetaObject::invokeMethod(
            this, [this, id, command = *command] { handleCommand(id, command, nullptr); }, Qt::QueuedConnection);
        return;
    }
    // A script of a hundred thousand words takes longer than a frame to
    // read and prepare: that happens on the preparation thread, and the
    // outcome comes back here in the order the messages came.
    m_preparation.start([this, id, utf8] {
        const std::optional<DirectorCommand> command = DirectorCommand::decode(utf8);
        if (!command)
            return;
        std::shared_ptr<const Script> script;
        std::shared_ptr<const EncodedWords> encoded;
        if (carriesScript(*command) && !scriptRefusal(*command)) {
            script = prepareScript(*command->text);
            encoded = std::make_shared<const EncodedWords>(script->page.words);
        }
        QMetaObject::invokeMethod(
            this, [this, id, command = *command, script, encoded] { handleCommand(id, command, script, encoded); },
            Qt::QueuedConnection);
    });
}

void DirectorServer::handleCommand(ConnectionId id, const DirectorCommand &command,
                                   std::shared_ptr<const Script> script, std::shared_ptr<const EncodedWords> encoded)
{
    if (!m_listeners->contains(id))
        return; // closed meanwhile
    if (!m_listeners->isAdmitted(id)) {
        if (command.type != QLatin1String("auth") || !command.text || !tokenMatches(*command.text, m_authToken)) {
            m_listeners->closeConnection(id);
            return;
        }
        // Five directors at most; the listeners close a sixth.
        if (!m_listeners->admit(id))
            return;
        // A page loaded again in the middle of a reading, or after one,
        // shows where things stand at once; the others learn it too if it
        // is news to them.
        // (A message still being made goes to every director when it comes.)
        const DirectorState state = presentState();
        const std::optional<StateKey> key = keyOf(state);
        if (key && key == m_lastState) {
            if (!m_lastFrames.isEmpty())
                m_listeners->sendFrames(id, m_lastFrames);
        } else if (key) {
            broadcast(state);
        }
        return;
    }
    // A command changes the reading: the state that follows goes out even
    // if it looks like the last one, so the page learns the outcome.
    // A script sent right behind the token was read before the token was
    // taken; it is small (the listeners cap such messages).
    if (const std::optional<QString> refusal = scriptRefusal(command)) {
        // Only the director who sent it learns why nothing changed.
        m_listeners->sendText(id, QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("refused"), *refusal}})
                                                        .toJson(QJsonDocument::Compact)));
        return;
    }
    if (!script && carriesScript(command))
        script = prepareScript(*command.text);
    if (encoded)
        m_preparedWords = std::move(encoded);
    if (command.type == QLatin1String("setText")) {
        m_lastState.reset();
        if (script && onSetText)
            onSetText(*script);
    } else if (command.type == QLatin1String("updateText")) {
        m_lastState.reset();
        if (script && command.readCharCount && onUpdateText)
            onUpdateText(*script, int(std::clamp<qint64>(*command.readCharCount, INT_MIN, INT_MAX)));
    } else if (command.type == QLatin1String("stop")) {
        m_lastState.reset();
        if (onStop)
            onStop();
    }
}

// ---- pushing the state ------------------------------------------------------

DirectorState DirectorServer::presentState() const
{
    DirectorState state;
    if (!m_contentActive)
        return state;
    const ReadingSession *session = m_session.data();
    const qint64 read = session ? session->recognizedCharCount() : 0;
    state.words = m_words.get();
    state.highlightedCharCount = std::min(m_totalCharCount, read);
    state.totalCharCount = m_totalCharCount;
    state.isActive = true;
    state.isDone = m_totalCharCount > 0 && read >= m_totalCharCount;
    state.isListening = session && session->isListening();
    state.fontColor = cssColor(m_settings.fontColorPreset());
    state.cueColor = cssColor(m_settings.cueColorPreset());
    state.lastSpokenText = session ? session->lastSpokenText() : QString();
    if (session) {
        const QList<qreal> levels = session->audioLevels();
        for (qreal level : levels)
            state.audioLevels.append(double(level));
    }
    return state;
}

void DirectorServer::broadcastCurrentState()
{
    // Nobody to tell: a director that comes later is sent the present state.
    if (!m_contentActive || m_listeners->admitted().isEmpty())
        return;
    broadcast(presentState());
}

std::optional<DirectorServer::StateKey> DirectorServer::keyOf(const DirectorState &state) const
{
    DirectorState rest = state;
    rest.words = nullptr;
    std::optional<QByteArray> json = rest.toJson();
    if (!json)
        return std::nullopt;
    return StateKey{state.words ? m_wordsVersion : 0, std::move(*json)};
}

void DirectorServer::broadcast(const DirectorState &state)
{
    std::optional<StateKey> key = keyOf(state);
    if (!key || key == m_lastState)
        return;
    // Kept whether or not anybody listens, so it never stands for an
    // older state than the one last made.
    m_lastState = std::move(key);
    const quint64 generation = ++m_stateGeneration;
    m_lastFrames.clear();
    if (!state.words || state.words->json().size() <= encodedAtOnceBytes) {
        if (const std::optional<QByteArray> json = state.toJson())
            sendMade(generation, RemoteListeners::textMessage(*json));
        return;
    }
    // A long page's state is most of a megabyte: put together, framed and
    // let go again on the encoding thread, it costs this one only the send.
    // Its words are m_words, kept alive by the job.
    m_encoding.start([this, generation, state = DirectorState(state), words = m_words]() mutable {
        state.words = words.get();
        const std::optional<QByteArray> json = state.toJson();
        QByteArray frames = json ? RemoteListeners::textMessage(*json) : QByteArray();
        QMetaObject::invokeMethod(
            this, [this, generation, frames = std::move(frames)] { sendMade(generation, frames); },
            Qt::QueuedConnection);
    });
}

void DirectorServer::sendMade(quint64 generation, const QByteArray &frames)
{
    if (generation != m_stateGeneration || frames.isEmpty())
        return; // a newer state follows
    m_lastFrames = frames;
    // Everybody admitted by now: a director admitted while it was being
    // made waits for it.
    const QList<ConnectionId> targets = m_listeners->admitted();
    for (ConnectionId id : targets)
        m_listeners->sendFrames(id, frames);
}
