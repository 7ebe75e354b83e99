#include "overlay/PrompterPageEnd.h"

#include "core/NotchSettings.h"
#include "overlay/OverlayContent.h"
#include "reading/SpeechScrollView.h"
#include "voice/SpeechRecognizer.h"

PrompterPageEnd::PrompterPageEnd(OverlayContent *content, SpeechRecognizer *recognizer, NotchSettings *settings,
                                 std::function<bool()> blocksWordTaps, bool followingCursor, QObject *parent)
    : QObject(parent), m_content(content), m_recognizer(recognizer), m_settings(settings),
      m_blocksWordTaps(std::move(blocksWordTaps)), m_followingCursor(followingCursor),
      m_reading(content, recognizer, settings)
{
    m_lastDone = isDone();

    connect(content, &OverlayContent::wordsChanged, this, [this] {
        m_reading.refreshWordOffsets();
        // Another text is another page: what was scheduled for the old one is dropped.
        cancelCountdown();
        invalidatePage();
        reevaluateDone();
    });
    connect(content, &OverlayContent::currentPageIndexChanged, this, [this] {
        m_reading.resetUserScrolling();
        cancelCountdown();
        invalidatePage();
        emit displayChanged();
    });
    for (auto signal : {&OverlayContent::totalCharCountChanged, &OverlayContent::timerWordProgressChanged,
                        &OverlayContent::hasNextPageChanged})
        connect(content, signal, this, &PrompterPageEnd::reevaluateDone);
    for (auto signal : {&OverlayContent::isPlaybackPausedChanged, &OverlayContent::paragraphBreakBeforeWordIndicesChanged,
                        &OverlayContent::inspectorChanged, &OverlayContent::showPagePickerChanged,
                        &OverlayContent::pageCountChanged, &OverlayContent::pagePreviewsChanged,
                        &OverlayContent::readingLayoutRevisionChanged})
        connect(content, signal, this, &PrompterPageEnd::displayChanged);
    connect(recognizer, &SpeechRecognizer::recognizedCharCountChanged, this, &PrompterPageEnd::reevaluateDone);
    connect(recognizer, &SpeechRecognizer::isListeningChanged, this, &PrompterPageEnd::displayChanged);
    connect(settings, &NotchSettings::listeningModeChanged, this, &PrompterPageEnd::reevaluateDone);

    m_scrollTimer.setInterval(scrollTickMs);
    m_scrollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_scrollTimer, &QTimer::timeout, this, &PrompterPageEnd::scrollTick);
}

int PrompterPageEnd::effectiveCharCount() const
{
    return m_reading.effectiveCharCount();
}

bool PrompterPageEnd::isDone() const
{
    return m_reading.isDone();
}

bool PrompterPageEnd::showsPageEnd() const
{
    return isDone()
           && (m_settings->listeningMode() == ListeningMode::wordTracking || (m_content && m_content->hasNextPage()));
}

QList<PrompterPageEnd::PickerRow> PrompterPageEnd::pickerRows() const
{
    QList<PickerRow> rows;
    if (!m_content)
        return rows;
    const QStringList &previews = m_content->pagePreviews();
    for (int i = 0; i < m_content->pageCount(); ++i) {
        const QString preview = i < previews.size() ? previews.at(i) : QString();
        if (!preview.isEmpty())
            rows.append({i, preview, i == m_content->currentPageIndex()});
    }
    return rows;
}

void PrompterPageEnd::invalidatePage()
{
    ++m_token;
}

void PrompterPageEnd::reevaluateDone()
{
    const bool done = isDone();
    if (done != m_lastDone) {
        m_lastDone = done;
        pageEnd(done);
        emit doneChanged(done);
    }
    emit displayChanged();
}

void PrompterPageEnd::pageEnd(bool done)
{
    if (!done) {
        invalidatePage();
        cancelCountdown();
        return;
    }
    const bool wordTracking = m_settings->listeningMode() == ListeningMode::wordTracking;
    if (wordTracking && m_recognizer)
        m_recognizer->stop();
    if (m_content->hasNextPage()) {
        if (m_settings->autoNextPage() || m_followingCursor)
            startCountdown();
        return;
    }
    if (!wordTracking)
        return;
    // The last page closes the session a second later, unless by then the
    // reader has gone back, the page changed, the editor is open or reading
    // is paused. The check is made once.
    const quint64 token = m_token;
    QTimer::singleShot(lastPageCloseDelayMs, this, [this, token] {
        if (token != m_token || !isDone() || !m_content || !m_recognizer)
            return;
        if (m_content->inspector() != PelquinOverlayInspector::none || m_content->isPlaybackPaused())
            return;
        m_recognizer->setShouldDismiss(true);
    });
}

void PrompterPageEnd::setCountdownRemaining(int value)
{
    if (value != m_countdownRemaining) {
        m_countdownRemaining = value;
        emit countdownRemainingChanged();
        emit displayChanged();
    }
}

void PrompterPageEnd::startCountdown()
{
    delete m_countdownTimer;
    m_countdownTimer = nullptr;
    ++m_token;
    const quint64 token = m_token;
    setCountdownRemaining(std::max(0, m_settings->autoNextPageDelay()));
    if (m_countdownRemaining < 1) {
        QMetaObject::invokeMethod(
            this,
            [this, token] {
                if (token == m_token && isDone())
                    requestAdvance();
            },
            Qt::QueuedConnection);
        return;
    }
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(countdownStepMs);
    m_countdownTimer->setTimerType(Qt::PreciseTimer);
    connect(m_countdownTimer, &QTimer::timeout, this, [this, token] { countdownStep(token); });
    m_countdownTimer->start();
}

void PrompterPageEnd::countdownStep(quint64 token)
{
    if (token != m_token || !m_content)
        return;
    if (!isDone()) {
        cancelCountdown();
        return;
    }
    // The count holds while reading is paused or the editor is open.
    if (m_content->isPlaybackPaused() || m_content->inspector() == PelquinOverlayInspector::text)
        return;
    setCountdownRemaining(m_countdownRemaining - 1);
    if (m_countdownRemaining > 0)
        return;
    delete m_countdownTimer;
    m_countdownTimer = nullptr;
    requestAdvance();
}

void PrompterPageEnd::requestAdvance()
{
    if (m_recognizer)
        m_recognizer->setShouldAdvancePage(true);
}

void PrompterPageEnd::cancelCountdown()
{
    if (m_countdownTimer) {
        delete m_countdownTimer;
        m_countdownTimer = nullptr;
        ++m_token;
    }
    setCountdownRemaining(0);
}

void PrompterPageEnd::scrollTick()
{
    m_reading.scrollTick();
}

void PrompterPageEnd::nextPageAction()
{
    cancelCountdown();
    requestAdvance();
}

void PrompterPageEnd::choosePage(int index)
{
    if (!m_content)
        return;
    m_content->setJumpToPageIndex(index);
    m_content->setShowPagePicker(false);
}

void PrompterPageEnd::wordTap(int charOffset)
{
    if (m_blocksWordTaps && m_blocksWordTaps())
        return;
    m_reading.wordTap(charOffset);
}

void PrompterPageEnd::manualScroll(bool scrolling, double wordProgress)
{
    m_reading.manualScroll(scrolling, wordProgress);
}

void PrompterPageEnd::setShown(bool shown)
{
    if (shown) {
        m_scrollTimer.start();
    } else {
        m_scrollTimer.stop();
        cancelCountdown();
    }
}

void PrompterPageEnd::applyReadingStyle(SpeechScrollView *view) const
{
    m_reading.applyReadingStyle(view);
}

void PrompterPageEnd::applyReadingInputs(SpeechScrollView *view) const
{
    m_reading.applyReadingInputs(view);
}
