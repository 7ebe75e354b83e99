#pragma once

#include <QObject>

class QWidget;
class QuorbellService;

// Starts and stops reading sessions from the editor screen and knows
// whether one is showing. When the prompter closes on its own, the read
// marks are cleared and the screen's window comes back in front.
class PrompterLauncher : public QObject
{
    Q_OBJECT

public:
    PrompterLauncher(QuorbellService *service, QWidget *screen);
    ~PrompterLauncher() override;

    // A reading session started from the screen is showing.
    bool isRunning() const { return m_running; }
    // Some page holds more than whitespace.
    bool hasAnyContent() const;

    // Starts a session from the current page, or from the first page with
    // text when the current one is blank.
    void run();
    // The start button: run(), or stop the running session.
    void toggle();
    // Takes over whether the prompter shows, even one started elsewhere.
    void followPrompter();

signals:
    void runningChanged();

private:
    void setRunning(bool running);
    void sessionEnded();

    QuorbellService *m_service;
    QWidget *m_screen;
    bool m_running = false;
};
