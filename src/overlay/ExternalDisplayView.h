#pragma once

#include "core/Presets.h"
#include "platform/Clock.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AudioWaveformProgressView;
class ElapsedTimeView;
class NotchSettings;
class OverlayContent;
class PrompterSymbolButton;
class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class ReadingSession;
class SpeechScrollView;

namespace ExternalDisplayDetail {
class Stage;
class LastWordsLabel;
class NextPageButton;
} // namespace ExternalDisplayDetail

// The full-screen reading view of a session: the page in large type that
// follows the reading, a bar with the microphone level and progress, the last
// spoken words and the microphone button, the elapsed time, and the done view
// with the next-page button and (when this view runs it) the page countdown.
// The second display shows it, optionally mirrored for prompter glass; the
// prompter's fullscreen mode shows it as the prompter itself.
//
// It keeps its own timed reading position for the timer modes and never
// writes the content's. Page changes and the end are only requested through
// the reading session. Mirroring is one transform over everything painted,
// and pointer input is mapped back through it. Main thread only.
class ExternalDisplayView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int scrollTickMs = 50;
    static constexpr int countdownStepMs = 1000;

    // content: the page shown. session: the running session (read, and asked
    // to stop, resume, jump and advance). playback: the prompter's own content,
    // whose paused flag also holds the scroll here (the same object in the
    // fullscreen mode). handlesAutoNextPage: this view counts the page down.
    ExternalDisplayView(OverlayContent *content, ReadingSession *session, std::optional<MirrorAxis> mirrorAxis,
                        bool handlesAutoNextPage, NotchSettings *settings, OverlayContent *playback,
                        pelquin::Clock &clock = pelquin::Clock::system(), QWidget *parent = nullptr);
    ~ExternalDisplayView() override;

    // Type size and side padding of the reading layout for a view width.
    static double fontSize(double width);
    static double sidePadding(double width);
    // The last five words of a transcript, joined by single blanks.
    static QString lastWords(const QString &transcript);

    std::optional<MirrorAxis> mirrorAxis() const { return m_mirrorAxis; }
    bool handlesAutoNextPage() const { return m_handlesAutoNextPage; }
    int effectiveCharCount() const;
    bool isDone() const;
    // The done view is shown in place of the reading layout.
    bool showsDoneView() const;
    double timerWordProgress() const { return m_timerWordProgress; }
    bool isUserScrolling() const { return m_isUserScrolling; }
    int countdownRemaining() const { return m_countdownRemaining; }
    SpeechScrollView *readingView() const { return m_readingView; }

    // One scroll tick: the timed position moves by the time passed since
    // the previous tick (the timer calls it every 0.05 s).
    void scrollTick();

signals:
    void doneChanged(bool done);
    void countdownRemainingChanged();

protected:
    void resizeEvent(QResizeEvent *) override;
    void hideEvent(QHideEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void buildReadingView();
    void pageChanged();
    void wordsChanged();
    void reevaluateDone();
    void startCountdown();
    void cancelCountdown();
    void countdownStep(quint64 token);
    void requestAdvance();
    void setCountdownRemaining(int value);
    void wordTap(int charOffset);
    void manualScroll(bool scrolling, double wordProgress);
    void toggleMicrophone();
    void refresh();
    void refreshStyle();
    void layoutStage();
    void fadeIn(QWidget *page);

    QPointer<OverlayContent> m_content;
    QPointer<ReadingSession> m_session;
    std::optional<MirrorAxis> m_mirrorAxis;
    bool m_handlesAutoNextPage;
    NotchSettings *m_settings;
    QPointer<OverlayContent> m_playback;
    pelquin::Clock &m_clock;

    double m_timerWordProgress = 0;
    bool m_isUserScrolling = false;
    int m_countdownRemaining = 0;
    bool m_lastDone = false;
    QList<int> m_wordOffsets;
    // Bumped when a countdown is started or cancelled: older steps are dropped.
    quint64 m_countdownToken = 0;
    std::unique_ptr<pelquin::Timer> m_countdownTimer;
    std::unique_ptr<pelquin::Timer> m_scrollTimer;
    std::optional<pelquin::MonotonicTime> m_lastTick;

    // Everything painted lives on the stage; the mirrored view shows the
    // stage through one flipping transform.
    ExternalDisplayDetail::Stage *m_stage;
    QGraphicsView *m_mirrorView = nullptr;
    QGraphicsScene *m_scene = nullptr;
    QGraphicsProxyWidget *m_proxy = nullptr;

    QStackedLayout *m_pages = nullptr;
    QWidget *m_readingPage = nullptr;
    QVBoxLayout *m_readingLayout = nullptr;
    QWidget *m_readingHolder = nullptr;
    SpeechScrollView *m_readingView = nullptr;
    QWidget *m_bottomBar = nullptr;
    AudioWaveformProgressView *m_waveform = nullptr;
    ExternalDisplayDetail::LastWordsLabel *m_lastWords = nullptr;
    PrompterSymbolButton *m_micButton = nullptr;
    QWidget *m_donePage = nullptr;
    QLabel *m_countdownLabel = nullptr;
    ExternalDisplayDetail::NextPageButton *m_nextPageButton = nullptr;
    QWidget *m_finishedRow = nullptr;
    ElapsedTimeView *m_elapsed = nullptr;
};
