#pragma once

#include <QObject>
#include <QStringList>

class ReadingSession;

// The remote-view server for phones and TVs. Not built yet: it never
// listens, so isRunning() stays false and the content calls do nothing.
class BrowserServer : public QObject
{
    Q_OBJECT
public:
    explicit BrowserServer(QObject *parent = nullptr);

    bool isRunning() const { return false; }
    void start();
    void stop();
    void showContent(ReadingSession *session, const QStringList &words, int totalCharCount,
                     bool hasNextPage);
    void updateContent(const QStringList &words, int totalCharCount, bool hasNextPage);
    void hideContent();
};
