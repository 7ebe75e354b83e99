/*
 * Shows the current page of the script on a black stage, mirrored if asked, and swaps it for a
 * done page at the end. The position comes from the session's recognised characters in word
 * tracking and from a word count advanced by scrollTick() in the other modes; effectiveCharCount()
 * turns both into characters. Changes of position go through reevaluateDone(), which acts when the
 * done state flips and then calls refresh() to bring the widgets up to date. A countdown or the
 * button asks the session to advance, and the new page comes back through pageChanged().
 */
#include "overlay/ExternalDisplayView.h"

#include "core/NotchSettings.h"
#include "core/WordSplitting.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterReadingSurface.h"
#include "overlay/PrompterSymbols.h"
#include "platform/Numeric.h"
#include "reading/SessionViews.h"
#include "reading/SpeechScrollView.h"
#include "session/ReadingSession.h"
#include "style/MotionEffect.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QAbstractButton>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using PelquinColors::white;

// Rounds to whole pixels and keeps at least 1, since Qt rejects a pixel size of 0 or less.
QFont systemFont(double pixels, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setWeight(weight);
    return f;
}

} // namespace

namespace ExternalDisplayDetail {

// The black surface everything of the view is painted on.
class Stage : public QWidget
{
public:
    explicit Stage(QWidget *parent = nullptr) : QWidget(parent)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
    }
    // A plain callback, as the class has no Q_OBJECT and so cannot declare a signal. It may be
    // empty, and runs after the base class has handled the resize.
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

// One line of the latest recognised words, cut at its start when too long.
class LastWordsLabel : public QWidget
{
public:
    explicit LastWordsLabel(QWidget *parent) : QWidget(parent)
    {
        setFont(systemFont(18, QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        update();
    }
    const QString &text() const { return m_text; }
    // A hint of width 0 with an expanding policy lets the label take what the row leaves over, so
    // a long transcript never pushes the other controls aside.
    QSize sizeHint() const override { return {0, QFontMetrics(font()).height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_text.isEmpty())
            return;
        QPainter p(this);
        p.setPen(white(0.5));
        p.setFont(font());
        const QString shown = QFontMetrics(font()).elidedText(m_text, Qt::ElideLeft, width());
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    QString m_text;
};

// "Next Page" on an accent capsule, with play.fill before it.
class NextPageButton : public QAbstractButton
{
public:
    explicit NextPageButton(QWidget *parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("Next Page"));
        setObjectName(QStringLiteral("externalNextPage"));
        setFocusPolicy(Qt::NoFocus);
        setFont(systemFont(28, QFont::Bold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        // Width is padding, symbol, gap, text, padding: a text 150 wide gives 32 + 28 + 12 + 150 +
        // 32 = 254. paintEvent() centres the same symbol, gap and text, so the two must change
        // together.
        return {32 + symbolSize() + 12 + m.horizontalAdvance(text()) + 32, 16 + m.height() + 16};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isDown() ? 0.7 : 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(PelquinPalette::accent());
        // A radius of half the height makes the ends full half circles.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        const QFontMetrics m(font());
        const double textWidth = m.horizontalAdvance(text());
        // Left edge of symbol and text centred as one group: for a width of 254 and a text of 150
        // it is (254 - 190) / 2 = 32.
        const double x = (width() - (symbolSize() + 12 + textWidth)) / 2;
        PelquinSymbols::draw(p, QStringLiteral("play.fill"),
                             QRectF(x, (height() - symbolSize()) / 2.0, symbolSize(), symbolSize()), Qt::white,
                             PelquinSymbols::Style::Overlay);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(QRectF(x + symbolSize() + 12, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }

private:
    int symbolSize() const { return 28; }
};

// The green check over "Done!".
class FinishedView : public QWidget
{
public:
    explicit FinishedView(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("externalFinished"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics m(textFont());
        // A 60 pixel check, a gap of 12 and one line of text. paintEvent() starts the text at 72,
        // which is 60 + 12.
        return {std::max(60, m.horizontalAdvance(text()) + 4), 60 + 12 + m.height()};
    }
    static QString text() { return QStringLiteral("Done!"); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        PelquinSymbols::draw(p, QStringLiteral("checkmark.circle.fill"), QRectF((width() - 60) / 2.0, 0, 60, 60),
                             PelquinColors::green, PelquinSymbols::Style::Overlay);
        p.setPen(Qt::white);
        p.setFont(textFont());
        p.drawText(QRectF(0, 72, width(), height() - 72), Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    static QFont textFont() { return systemFont(32, QFont::Bold); }
};

} // namespace ExternalDisplayDetail

using namespace ExternalDisplayDetail;

// content and settings are used here unchecked and must not be null; session and playback may be.
// The stage starts without a parent because a graphics scene only accepts a top-level widget, and
// the plain layout adopts it later.
ExternalDisplayView::ExternalDisplayView(OverlayContent *content, ReadingSession *session,
                                         std::optional<MirrorAxis> mirrorAxis, bool handlesAutoNextPage,
                                         NotchSettings *settings, OverlayContent *playback, pelquin::Clock &clock,
                                         QWidget *parent)
    : QWidget(parent), m_content(content), m_session(session), m_mirrorAxis(mirrorAxis),
      m_handlesAutoNextPage(handlesAutoNextPage), m_settings(settings), m_playback(playback), m_clock(clock),
      m_stage(new Stage)
{
    setObjectName(QStringLiteral("externalDisplayView"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (m_mirrorAxis) {
        // One flip over the whole stage; the proxy maps pointer input back.
        // The stage is opaque and covers the whole scene: nothing is painted
        // under it (no scene or view background, no viewport fill), so a
        // frame fills the screen once, as the plain view does.
        m_scene = new QGraphicsScene(this);
        // The proxy takes ownership of the stage, so here the stage is never made a child of this
        // view.
        m_proxy = m_scene->addWidget(m_stage);
        m_mirrorView = new QGraphicsView(m_scene, this);
        m_mirrorView->setObjectName(QStringLiteral("externalMirror"));
        m_mirrorView->setFrameShape(QFrame::NoFrame);
        m_mirrorView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_mirrorView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Top-left alignment, together with the hidden scroll bars, keeps scene and viewport
        // coordinates the same.
        m_mirrorView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_mirrorView->viewport()->setAutoFillBackground(false);
        m_mirrorView->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        m_mirrorView->setFocusPolicy(Qt::NoFocus);
        outer->addWidget(m_mirrorView);
    } else {
        m_stage->setParent(this);
        outer->addWidget(m_stage);
    }
    m_stage->setObjectName(QStringLiteral("externalStage"));
    // layoutStage() touches the reading holder, the bottom bar and the elapsed time, which are
    // created further down, so nothing before them may resize the stage.
    m_stage->onResize = [this] { layoutStage(); };

    m_pages = new QStackedLayout(m_stage);
    m_pages->setStackingMode(QStackedLayout::StackOne);

    // The reading layout: 20 pt of space, the reading view, the bottom bar.
    m_readingPage = new QWidget(m_stage);
    m_readingLayout = new QVBoxLayout(m_readingPage);
    m_readingLayout->setContentsMargins(0, 20, 0, 0);
    m_readingLayout->setSpacing(0);
    m_readingHolder = new QWidget(m_readingPage);
    auto *holderLayout = new QVBoxLayout(m_readingHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_readingLayout->addWidget(m_readingHolder, 1);

    m_bottomBar = new QWidget(m_readingPage);
    m_bottomBar->setObjectName(QStringLiteral("externalBottomBar"));
    auto *bar = new QHBoxLayout(m_bottomBar);
    bar->setSpacing(16);
    m_waveform = new AudioWaveformProgressView({}, 0, m_bottomBar);
    m_waveform->setFixedSize(240, 32);
    bar->addWidget(m_waveform, 0, Qt::AlignVCenter);
    m_lastWords = new LastWordsLabel(m_bottomBar);
    m_lastWords->setObjectName(QStringLiteral("externalLastWords"));
    bar->addWidget(m_lastWords, 1, Qt::AlignVCenter);
    m_micButton = new PrompterSymbolButton(QStringLiteral("mic.fill"), 16, m_bottomBar);
    m_micButton->setObjectName(QStringLiteral("externalMicButton"));
    m_micButton->setCircle(white(0.15));
    m_micButton->setFixedSize(40, 40);
    bar->addWidget(m_micButton, 0, Qt::AlignVCenter);
    connect(m_micButton, &QAbstractButton::clicked, this, &ExternalDisplayView::toggleMicrophone);
    m_readingLayout->addWidget(m_bottomBar);
    m_pages->addWidget(m_readingPage);

    // The done view.
    m_donePage = new QWidget(m_stage);
    m_donePage->setObjectName(QStringLiteral("externalDoneView"));
    auto *done = new QVBoxLayout(m_donePage);
    done->setSpacing(12);
    done->addStretch(1);
    m_countdownLabel = new QLabel(m_donePage);
    m_countdownLabel->setObjectName(QStringLiteral("externalCountdown"));
    m_countdownLabel->setTextFormat(Qt::PlainText);
    QFont countdownFont = systemFont(40, QFont::ExtraBold);
    countdownFont.setStyleHint(QFont::SansSerif);
    m_countdownLabel->setFont(countdownFont);
    QPalette labelPalette = m_countdownLabel->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    m_countdownLabel->setPalette(labelPalette);
    m_countdownLabel->setAlignment(Qt::AlignCenter);
    done->addWidget(m_countdownLabel, 0, Qt::AlignHCenter);
    m_nextPageButton = new NextPageButton(m_donePage);
    // The countdown is cancelled first; otherwise it could run out after the click and ask for a
    // second advance.
    connect(m_nextPageButton, &QAbstractButton::clicked, this, [this] {
        cancelCountdown();
        requestAdvance();
    });
    done->addWidget(m_nextPageButton, 0, Qt::AlignHCenter);
    m_finishedRow = new FinishedView(m_donePage);
    done->addWidget(m_finishedRow, 0, Qt::AlignHCenter);
    done->addStretch(1);
    m_pages->addWidget(m_donePage);

    // A direct child of the stage outside its layout, so that it floats over both pages.
    // layoutStage() places it and refresh() keeps it on top.
    m_elapsed = new ElapsedTimeView(24, m_stage, &m_clock);
    m_elapsed->setObjectName(QStringLiteral("externalElapsedTime"));
    m_elapsed->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(content, &OverlayContent::wordsChanged, this, &ExternalDisplayView::wordsChanged);
    connect(content, &OverlayContent::currentPageIndexChanged, this, &ExternalDisplayView::pageChanged);
    for (auto signal : {&OverlayContent::totalCharCountChanged, &OverlayContent::hasNextPageChanged})
        connect(content, signal, this, &ExternalDisplayView::reevaluateDone);
    connect(content, &OverlayContent::paragraphBreakBeforeWordIndicesChanged, this, &ExternalDisplayView::refresh);
    if (playback && playback != content)
        connect(playback, &OverlayContent::isPlaybackPausedChanged, this, &ExternalDisplayView::refresh);
    else
        connect(content, &OverlayContent::isPlaybackPausedChanged, this, &ExternalDisplayView::refresh);
    if (session) {
        connect(session, &ReadingSession::recognizedCharCountChanged, this, &ExternalDisplayView::reevaluateDone);
        for (auto signal : {&ReadingSession::isListeningChanged, &ReadingSession::audioLevelsChanged,
                            &ReadingSession::lastSpokenTextChanged})
            connect(session, signal, this, &ExternalDisplayView::refresh);
    }
    // The mode decides both the scrolling style and which counter gives the position, so a change
    // needs the style set and the done state worked out again.
    connect(settings, &NotchSettings::listeningModeChanged, this, &ExternalDisplayView::refreshStyle);
    connect(settings, &NotchSettings::listeningModeChanged, this, &ExternalDisplayView::reevaluateDone);
    for (auto signal : {&NotchSettings::fontColorPresetChanged, &NotchSettings::cueColorPresetChanged,
                        &NotchSettings::cueBrightnessChanged, &NotchSettings::readingPositionChanged})
        connect(settings, signal, this, &ExternalDisplayView::refreshStyle);
    for (auto signal : {&NotchSettings::showParagraphDividersChanged, &NotchSettings::showLastSpokenWordsChanged,
                        &NotchSettings::showElapsedTimeChanged})
        connect(settings, signal, this, &ExternalDisplayView::refresh);

    // The offsets come first, because building the reading view ends in refresh(), which needs
    // them to turn word progress into characters.
    m_wordOffsets = PrompterReading::wordOffsets(content->words(), session);
    buildReadingView();
    // Stored directly rather than through reevaluateDone(), so a view opened on a page already
    // read to its end starts no countdown and emits no doneChanged().
    m_lastDone = isDone();

    m_scrollTimer = m_clock.makeTimer([this] { scrollTick(); }, true);
    m_lastTick = m_clock.now();
    m_scrollTimer->start(std::chrono::milliseconds(scrollTickMs));

    resize(1280, 800);
    refresh();
}

ExternalDisplayView::~ExternalDisplayView()
{
    // Both timers call back into this object, so they go before anything else is torn down.
    m_countdownTimer.reset();
    m_scrollTimer.reset();
    // A mirrored stage belongs to its scene's proxy, which the scene deletes.
}

// One fourteenth of the width, held between 48 and 96: a width of 1280 gives about 91.4, 600 gives
// 48 and 1920 gives 96.
double ExternalDisplayView::fontSize(double width)
{
    return std::max(48.0, std::min(96.0, width / 14.0));
}

// Eight percent of the width on each side but at least 40: 1280 gives 102.4, while 400 would give
// 32 and so gets 40.
double ExternalDisplayView::sidePadding(double width)
{
    return std::max(40.0, 0.08 * width);
}

// Keeps the last five words: with seven pieces, mid() starts at index 2. With five or fewer the
// start is held at 0 and all are kept. Runs of spaces yield no empty pieces.
QString ExternalDisplayView::lastWords(const QString &transcript)
{
    const QStringList pieces = transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return pieces.mid(std::max<qsizetype>(0, pieces.size() - 5)).join(QLatin1Char(' '));
}

// The one measure of position for all modes, in characters of the current page. Word tracking
// takes the session's count, or 0 without a session; the other modes convert the fractional word
// progress using the word offsets.
int ExternalDisplayView::effectiveCharCount() const
{
    if (!m_content)
        return 0;
    if (m_settings->listeningMode() == ListeningMode::wordTracking)
        return m_session ? m_session->recognizedCharCount() : 0;
    return PrompterReading::timedCharCount(m_wordOffsets, m_content->totalCharCount(), m_timerWordProgress);
}

// A page without characters is never done, so an empty page cannot set off a countdown.
bool ExternalDisplayView::isDone() const
{
    return m_content && m_content->totalCharCount() > 0 && effectiveCharCount() >= m_content->totalCharCount();
}

// Being done is not enough in the timed modes: on their last page the reading view stays up, and
// the done page appears only if another page follows. Word tracking shows it on the last page too.
bool ExternalDisplayView::showsDoneView() const
{
    return isDone()
           && (m_settings->listeningMode() == ListeningMode::wordTracking || (m_content && m_content->hasNextPage()));
}

void ExternalDisplayView::scrollTick()
{
    const pelquin::MonotonicTime now = m_clock.now();
    // The step follows the time that really passed, so late ticks on a busy
    // machine do not slow the reading; a long stall moves at most a second.
    double elapsed = m_lastTick ? std::chrono::duration<double>(now - *m_lastTick).count() : scrollTickMs / 1000.0;
    // Stored before the early returns below, so time spent paused, scrolling by hand or in silence
    // is not added in one jump when reading goes on.
    m_lastTick = now;
    elapsed = pelquin::clampFinite(elapsed, 0, 1, 0);

    if (!m_content || isDone() || m_isUserScrolling)
        return;
    if (m_playback && m_playback->isPlaybackPaused())
        return;
    const ListeningMode mode = m_settings->listeningMode();
    if (mode == ListeningMode::wordTracking)
        return;
    // This mode moves only while the session is listening and hears speech; without a session it
    // stands still.
    if (mode == ListeningMode::silencePaused && !(m_session && m_session->isListening() && m_session->isSpeaking()))
        return;
    const double speed = pelquin::clampFinite(m_settings->scrollSpeed(), 0, 1e6, 0);
    const double words = double(m_content->words().size());
    // Progress is in words and keeps its fraction between ticks: at speed 2, a tick of 0.05 s adds
    // 0.1 word. The cap at the word count stops it at the end of the page.
    m_timerWordProgress = pelquin::clampFinite(m_timerWordProgress + speed * elapsed, 0, words, 0);
    reevaluateDone();
}

void ExternalDisplayView::buildReadingView()
{
    // A new reading view per page: the new page starts at its top.
    delete m_readingView;
    // Deleting the old view also took it out of the holder's layout, so the new one takes its
    // place. It starts bare: refreshStyle() gives it fonts and colours, then calls refresh(),
    // which gives it the words and the position.
    m_readingView = new SpeechScrollView(m_readingHolder, &m_clock);
    m_readingView->setObjectName(QStringLiteral("externalReadingView"));
    m_readingHolder->layout()->addWidget(m_readingView);
    m_readingView->setOnWordTap([this](int c) { wordTap(c); });
    m_readingView->setOnManualScroll([this](bool scrolling, double progress) { manualScroll(scrolling, progress); });
    refreshStyle();
}

// The timed position and the scrolling flag are cleared before the new view is built, because the
// build already reads the position. In word tracking the position belongs to the session and is
// not reset here.
void ExternalDisplayView::pageChanged()
{
    m_timerWordProgress = 0;
    m_isUserScrolling = false;
    cancelCountdown();
    buildReadingView();
    reevaluateDone();
}

// The offsets must match the words before the done state is worked out, since timed progress is
// converted through them.
void ExternalDisplayView::wordsChanged()
{
    if (m_content)
        m_wordOffsets = PrompterReading::wordOffsets(m_content->words(), m_session);
    reevaluateDone();
}

// Acts only when the done state flips, so repeated calls at the end of a page neither restart the
// countdown nor stop the session again. The widgets are refreshed on every call, because the
// position may have moved without a flip.
void ExternalDisplayView::reevaluateDone()
{
    const bool done = isDone();
    if (done != m_lastDone) {
        // Stored before the calls below, so that a signal they raise which leads back here does
        // not count as the same flip again.
        m_lastDone = done;
        if (!done) {
            // Reached when the reader goes back from the end, for example by tapping an earlier
            // word; the pending page turn is dropped.
            cancelCountdown();
        } else {
            if (m_settings->listeningMode() == ListeningMode::wordTracking && m_session)
                m_session->stop();
            if (m_handlesAutoNextPage && m_content && m_content->hasNextPage() && m_settings->autoNextPage())
                startCountdown();
        }
        emit doneChanged(done);
    }
    refresh();
}

void ExternalDisplayView::setCountdownRemaining(int value)
{
    if (value == m_countdownRemaining)
        return;
    m_countdownRemaining = value;
    emit countdownRemainingChanged();
    refresh();
}

// Each countdown gets a new token, and its callbacks act only while that token is current. This
// outdates a queued call as well as a timer.
void ExternalDisplayView::startCountdown()
{
    m_countdownTimer.reset();
    const quint64 token = ++m_countdownToken;
    setCountdownRemaining(m_settings->autoNextPageDelay());
    // With no delay the advance is queued rather than made here, so reevaluateDone() can finish
    // and emit doneChanged() first. A cancel before the queued call runs changes the token and
    // stops it. A negative delay is shown as 0.
    if (m_countdownRemaining <= 0) {
        setCountdownRemaining(0);
        QMetaObject::invokeMethod(
            this,
            [this, token] {
                if (token == m_countdownToken)
                    requestAdvance();
            },
            Qt::QueuedConnection);
        return;
    }
    // A delay of 3 shows 3, 2, 1 and advances on the third step.
    m_countdownTimer = m_clock.makeTimer([this, token] { countdownStep(token); }, true);
    m_countdownTimer->start(std::chrono::milliseconds(countdownStepMs));
}

void ExternalDisplayView::countdownStep(quint64 token)
{
    // The count runs on whatever the paused flag says.
    if (token != m_countdownToken)
        return;
    setCountdownRemaining(m_countdownRemaining - 1);
    if (m_countdownRemaining > 0)
        return;
    // The countdown is closed before advancing, so no further step of it can ask for another page.
    ++m_countdownToken;
    m_countdownTimer.reset();
    requestAdvance();
}

// The token is raised even when no timer exists, because an advance without delay waits in the
// event queue, where only the token can stop it.
void ExternalDisplayView::cancelCountdown()
{
    ++m_countdownToken;
    m_countdownTimer.reset();
    setCountdownRemaining(0);
}

// Only asks: the page changes here when the content reports a new page index. Without a session
// nothing happens.
void ExternalDisplayView::requestAdvance()
{
    if (m_session)
        m_session->requestAdvance();
}

// In word tracking the session owns the position, and its change signal brings the update back
// here. In the other modes the tapped character is turned into word progress, and the done state
// is checked at once because a tap can leave or reach the end.
void ExternalDisplayView::wordTap(int charOffset)
{
    if (!m_content)
        return;
    if (m_settings->listeningMode() == ListeningMode::wordTracking) {
        if (m_session)
            m_session->jumpTo(charOffset);
        return;
    }
    m_timerWordProgress = PrompterReading::progressForTap(m_wordOffsets, m_content->totalCharCount(), charOffset);
    reevaluateDone();
}

// While the reader scrolls, the flag holds scrollTick() back. When scrolling ends, the place
// reached, limited to the words of the page, becomes the position from which timed reading goes
// on.
void ExternalDisplayView::manualScroll(bool scrolling, double wordProgress)
{
    m_isUserScrolling = scrolling;
    if (!scrolling && m_content) {
        m_timerWordProgress = pelquin::clampFinite(wordProgress, 0, double(m_content->words().size()), 0);
        reevaluateDone();
    }
}

// The button's look is not changed here; it follows the session's listening signal through
// refresh().
void ExternalDisplayView::toggleMicrophone()
{
    if (!m_session)
        return;
    if (m_session->isListening())
        m_session->stop();
    else
        m_session->resume();
}

void ExternalDisplayView::refreshStyle()
{
    if (!m_readingView)
        return;
    // The font size depends on the stage's width, which is why layoutStage() calls this after a
    // resize.
    const double w = m_stage->width();
    m_readingView->setFont(systemFont(fontSize(w), QFont::DemiBold));
    m_readingView->setHighlightColor(color(m_settings->fontColorPreset()));
    m_readingView->setCueColor(color(m_settings->cueColorPreset()));
    m_readingView->setCueUnreadOpacity(unreadOpacity(m_settings->cueBrightness()));
    m_readingView->setCueReadOpacity(readOpacity(m_settings->cueBrightness()));
    m_readingView->setReadingPosition(m_settings->readingPosition());
    m_readingView->setReadingPositionTransitionDuration(std::nullopt);
    // Timed modes move by fractions of a word and scroll smoothly; word tracking moves by
    // recognised characters.
    m_readingView->setSmoothScroll(m_settings->listeningMode() != ListeningMode::wordTracking);
    refresh();
}

// Copies the whole state into the widgets and may be called at any time. It runs for every change
// of the audio levels, so the costly or visible steps, new words and the page switch, are taken
// only on a real difference.
void ExternalDisplayView::refresh()
{
    if (!m_content || !m_readingView)
        return;
    const ListeningMode mode = m_settings->listeningMode();
    const int effective = effectiveCharCount();
    const bool listening = m_session && m_session->isListening();

    if (m_readingView->words() != m_content->words())
        m_readingView->setWords(m_content->words());
    m_readingView->setParagraphBreakBeforeWordIndices(
        m_settings->showParagraphDividers() ? m_content->paragraphBreakBeforeWordIndices() : QSet<int>());
    m_readingView->setHighlightedCharCount(effective);
    m_readingView->setSmoothWordProgress(m_timerWordProgress);
    // Classic mode runs on time alone, so the reading view is told it is listening even with the
    // microphone off.
    m_readingView->setIsListening(mode == ListeningMode::classic || listening);

    const int total = m_content->totalCharCount();
    if (m_session)
        m_waveform->setLevels(m_session->audioLevels());
    // An empty page has a total of 0 and shows no progress instead of dividing by it.
    m_waveform->setProgress(total > 0 ? double(effective) / total : 0.0);
    const bool showWords = mode == ListeningMode::wordTracking && m_settings->showLastSpokenWords();
    m_lastWords->setText(showWords && m_session ? lastWords(m_session->lastSpokenText()) : QString());
    m_micButton->setVisible(mode != ListeningMode::classic);
    m_micButton->setSymbol(listening ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash.fill"));
    QColor micColour = listening ? PelquinColors::yellow : Qt::white;
    micColour.setAlphaF(listening ? 0.8f : 0.4f);
    m_micButton->setColour(micColour);

    const bool doneView = showsDoneView();
    QWidget *page = doneView ? m_donePage : m_readingPage;
    // The fade belongs to the switch, so it must not start again on each refresh of the page
    // already shown.
    if (m_pages->currentWidget() != page) {
        m_pages->setCurrentWidget(page);
        fadeIn(page);
    }
    const bool next = m_content->hasNextPage();
    // The countdown and the button need a next page; otherwise the finished sign takes their
    // place.
    m_countdownLabel->setVisible(next && m_countdownRemaining > 0);
    m_countdownLabel->setText(QString::number(m_countdownRemaining));
    m_nextPageButton->setVisible(next);
    m_finishedRow->setVisible(!next);

    m_elapsed->setVisible(m_settings->showElapsedTime());
    // The stacked layout raises a page when it becomes current, which would cover this sibling.
    m_elapsed->raise();
}

void ExternalDisplayView::fadeIn(QWidget *page)
{
    // The switch between reading and done view takes 0.5 s: the done view
    // grows out of its centre as it fades in, the reading view fades in.
    // The effect goes once the page is fully shown, so frames cost nothing
    // extra.
    MotionEffect::enter(page, MotionEffect::Pose{0, page == m_donePage ? 0.00001 : 1.0, {}}, 500,
                        QEasingCurve::InOutCubic);
}

void ExternalDisplayView::layoutStage()
{
    const double w = m_stage->width();
    const int padding = int(std::lround(sidePadding(w)));
    m_readingHolder->setContentsMargins(padding, 0, padding, 0);
    m_bottomBar->layout()->setContentsMargins(padding, 0, padding, 40);
    const QSize elapsed = m_elapsed->sizeHint();
    // Sits 40 from the right edge and 20 from the top: on a stage 1280 wide, a label 100 wide
    // starts at 1140.
    m_elapsed->setGeometry(m_stage->width() - 40 - elapsed.width(), 20, elapsed.width(), elapsed.height());
    refreshStyle();
}

// In the plain view the layout sizes the stage. A mirrored stage lives in the scene, outside that
// layout, so it is sized by hand and flipped again for the new size.
void ExternalDisplayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_mirrorView)
        return;
    const QSizeF s = size();
    m_stage->resize(size());
    // With sx = -1 and a width of 1280, the shift of 1280 sends x = 0 to 1280 and x = 1280 to 0,
    // so the flipped stage stays inside the scene.
    const double sx = scaleX(*m_mirrorAxis);
    const double sy = scaleY(*m_mirrorAxis);
    // Scaled about the centre: the flipped stage covers the same rectangle.
    m_proxy->setTransform(QTransform(sx, 0, 0, sy, sx < 0 ? s.width() : 0, sy < 0 ? s.height() : 0));
    m_scene->setSceneRect(QRectF(QPointF(0, 0), s));
    m_mirrorView->setSceneRect(QRectF(QPointF(0, 0), s));
}

void ExternalDisplayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// A hidden view must not turn pages. Showing it again does not resume the count, since
// reevaluateDone() starts one only when the page becomes done.
void ExternalDisplayView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    cancelCountdown();
}
