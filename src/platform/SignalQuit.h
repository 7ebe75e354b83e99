#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// SIGTERM and SIGINT sent by another process, delivered on the main thread
// with the sender's pid (from siginfo) instead of ending the process. The
// handler only writes to a pipe; everything else runs in the event loop.
// One instance per process.
class SignalQuit : public QObject
{
    Q_OBJECT
public:
    explicit SignalQuit(QObject *parent = nullptr);
    ~SignalQuit() override;

    // Installs the handlers; false when the pipe or sigaction failed.
    bool install();

    // The short command name of a process (/proc/<pid>/comm), or "unknown".
    static QString processName(qint64 pid);
    // The executable of a process (/proc/<pid>/exe), or "unknown".
    static QString processExecutable(qint64 pid);

signals:
    void quitRequested(int signalNumber, qint64 senderPid);

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
