#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class ReadingSession;

// The director's server: a browser page that edits and sends the script.
// Not built yet: it never listens, so isRunning() stays false, the content
// calls do nothing and the command callbacks are never called.
class DirectorServer : public QObject
{
    Q_OBJECT
public:
    explicit DirectorServer(QObject *parent = nullptr);

    bool isRunning() const { return false; }
    void start();
    void stop();
    void showContent(ReadingSession *session, const QStringList &words, int totalCharCount);
    void updateContent(const QStringList &words, int totalCharCount);
    void hideContent();

    std::function<void(const QString &text)> onSetText;
    std::function<void(const QString &text, int readCharCount)> onUpdateText;
    std::function<void()> onStop;
};
