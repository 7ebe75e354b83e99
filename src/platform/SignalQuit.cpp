/*
 * Turns SIGTERM and SIGINT into a Qt signal by way of a pipe. The handler writes a fixed-size
 * record of signal number and sender, the socket notifier wakes the event loop, and readPending()
 * drains the pipe and emits. The pipe and the installed flag are process-wide, since a signal
 * handler is given no object pointer, so install() admits a single holder and the destructor frees
 * the place for another.
 */
#include "platform/SignalQuit.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_installed{false};

struct SignalRecord
{
    int signalNumber;
    pid_t sender;
};

void onSignal(int signalNumber, siginfo_t *info, void *)
{
    // write() may change errno, and the interrupted code may be about to read its own value.
    const int savedErrno = errno;
    const SignalRecord record{signalNumber, info ? info->si_pid : 0};
    // A full pipe drops the record; the process goes on either way.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &record, sizeof record);
    errno = savedErrno;
}

} // namespace

SignalQuit::SignalQuit(QObject *parent) : QObject(parent) {}

SignalQuit::~SignalQuit()
{
    // An object that never installed must leave alone the pipe and handlers of the one that did.
    if (!m_installed)
        return;
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    sigemptyset(&restore.sa_mask);
    // The default actions come back before the pipe closes, so that a signal arriving later does
    // not write to a closed descriptor.
    sigaction(SIGTERM, &restore, nullptr);
    sigaction(SIGINT, &restore, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_installed = false;
}

bool SignalQuit::install()
{
    if (m_installed)
        return true;
    if (g_installed.exchange(true))
        return false;
    // Non-blocking on both ends: the handler must not hang on a full pipe, and readPending() needs
    // read() to fail on an empty one to end its loop.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_installed = false;
        return false;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalQuit::readPending);

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
        delete m_notifier;
        m_notifier = nullptr;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        g_installed = false;
        return false;
    }
    m_installed = true;
    return true;
}

void SignalQuit::readPending()
{
    SignalRecord record{};
    while (::read(g_pipe[0], &record, sizeof record) == ssize_t(sizeof record))
        emit quitRequested(record.signalNumber, qint64(record.sender));
}

QString SignalQuit::processName(qint64 pid)
{
    if (pid <= 0)
        return QStringLiteral("unknown");
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

QString SignalQuit::processExecutable(qint64 pid)
{
    if (pid <= 0)
        return QStringLiteral("unknown");
    const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return target.isEmpty() ? QStringLiteral("unknown") : target;
}
