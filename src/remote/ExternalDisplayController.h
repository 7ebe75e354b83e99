#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>

class OverlayContent;
class ReadingSession;

// The full-screen prompter on a second display. It has its own content model
// that the prompter service fills while a session runs. The display window
// itself is not built yet: show() and dismiss() open and close nothing.
class ExternalDisplayController : public QObject
{
    Q_OBJECT
public:
    explicit ExternalDisplayController(QObject *parent = nullptr);

    OverlayContent *overlayContent() const { return m_overlayContent; }

    void show(ReadingSession *session, const QStringList &words, int totalCharCount,
              const QSet<int> &paragraphBreakBeforeWordIndices, bool hasNextPage);
    void dismiss();
    bool isShowing() const { return false; }

private:
    OverlayContent *m_overlayContent;
};
