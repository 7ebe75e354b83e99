/*
 * Feeds the reading view from two sources of progress. In the timed modes a 50 ms tick advances a
 * fractional word progress kept in the content; its change signal leads back to refresh, which
 * turns it into a highlighted character count. In word tracking the count comes from the session
 * instead. Taps and drags write to the same content or session, so they reach the view by the same
 * signals. The cached word offsets must match the content's words before a count is worked out.
 */
#include "overlay/PrompterReadingSurface.h"

#include "core/NotchSettings.h"
#include "overlay/OverlayContent.h"
#include "platform/Clock.h"
#include "platform/Numeric.h"
#include "reading/SpeechScrollView.h"
#include "core/WordSplitting.h"
#include "session/ReadingSession.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace PrompterReading {

// The whole part of progress picks word k, the fraction a share of its characters. For "ab cdef"
// the offsets are 0 and 3 and the total is 7: progress 1.5 gives 3 plus half of 4, so 5.
int timedCharCount(const QList<int> &wordOffsets, int totalCharCount, double progress)
{
    const int n = int(wordOffsets.size());
    const double p = pelquin::clampFinite(progress, 0, n, 0);
    const int k = pelquin::checkedInt(std::floor(p), 0, n);
    // The first k words and their blanks, then the passed share of word k.
    long long total = k < n ? wordOffsets[k] : (long long)totalCharCount + 1;
    if (k < n) {
        const int end = k + 1 < n ? wordOffsets[k + 1] - 1 : totalCharCount;
        const int length = end - wordOffsets[k];
        total += pelquin::checkedInt(length * (p - k), 0, length);
    }
    // With no word left, total is totalCharCount + 1, as if a blank followed the last word, and is
    // cut back here. An empty word list therefore gives the full count. The sum is held in long
    // long so that the extra one cannot overflow.
    return int(std::min<long long>(totalCharCount, total));
}

double advancedProgress(double progress, double scrollSpeed, int wordCount)
{
    // 0.05 is the timer's 50 ms in seconds, so the two must change together. A speed of 2 words a
    // second moves 0.1 word a tick.
    const double step = pelquin::clampFinite(scrollSpeed, 0, 1e9, 0) * 0.05;
    return pelquin::clampFinite(progress + step, 0, std::max(wordCount, 0), 0);
}

// The reverse of timedCharCount. With offsets 0 and 3 and total 7, a tap at 5 passes the first
// word, which ends at 2, and gives 1 + 2/4 = 1.5. A tap on the blank at 2 gives 0 + 2/2 = 1, the
// start of the next word. An offset beyond the total gives n, the end of the page.
double progressForTap(const QList<int> &wordOffsets, int totalCharCount, int c)
{
    const int n = int(wordOffsets.size());
    for (int i = 0; i < n; ++i) {
        const int end = i + 1 < n ? wordOffsets[i + 1] - 1 : totalCharCount;
        if (end >= c) {
            // A word without characters has length 0; the division below then uses 1.
            const int length = end - wordOffsets[i];
            return i + double(c - wordOffsets[i]) / std::max(length, 1);
        }
    }
    return n;
}

QList<int> wordOffsets(const QStringList &words, const ReadingSession *session)
{
    // The same list (not merely equal words): a long page is not counted again.
    if (session) {
        const ReadingPage &page = session->page();
        // Copies of a Qt list share one buffer until one is changed, so equal pointers and sizes
        // prove equal words without comparing strings. The last check makes sure there is an
        // offset for each word.
        if (page.words.constData() == words.constData() && page.words.size() == words.size()
            && page.wordOffsets.size() == words.size())
            return page.wordOffsets;
    }
    return wordCharOffsets(words);
}

} // namespace PrompterReading

PrompterReadingModel::PrompterReadingModel(OverlayContent *content, ReadingSession *session,
                                           NotchSettings *settings)
    : m_content(content), m_session(session), m_settings(settings)
{
    refreshWordOffsets();
}

void PrompterReadingModel::refreshWordOffsets()
{
    // Once the content is gone the old offsets stay, but effectiveCharCount returns 0 before using
    // them.
    if (m_content)
        m_wordOffsets = PrompterReading::wordOffsets(m_content->words(), m_session);
}

int PrompterReadingModel::effectiveCharCount() const
{
    if (!m_content || !m_session)
        return 0;
    // Word tracking ignores the timer progress altogether; the other modes ignore the recognized
    // count.
    if (m_settings->listeningMode() == ListeningMode::wordTracking)
        return m_session->recognizedCharCount();
    return PrompterReading::timedCharCount(m_wordOffsets, m_content->totalCharCount(), m_content->timerWordProgress());
}

bool PrompterReadingModel::isDone() const
{
    // An empty page has 0 of 0 characters and would count as done without the check for a total
    // above 0.
    return m_content && m_content->totalCharCount() > 0 && effectiveCharCount() >= m_content->totalCharCount();
}

void PrompterReadingModel::scrollTick()
{
    if (!m_content || !m_session || isDone() || m_isUserScrolling)
        return;
    if (m_content->inspector() == PelquinOverlayInspector::text)
        return;
    const ListeningMode mode = m_settings->listeningMode();
    if (mode == ListeningMode::wordTracking || m_content->isPlaybackPaused())
        return;
    // This mode advances only while the session both listens and hears speech. Classic mode gets
    // past this line whatever the session hears.
    if (mode == ListeningMode::silencePaused && !(m_session->isListening() && m_session->isSpeaking()))
        return;
    // The view is not touched here: the content's change signal makes the owner refresh it.
    m_content->setTimerWordProgress(PrompterReading::advancedProgress(
        m_content->timerWordProgress(), m_settings->scrollSpeed(), int(m_content->words().size())));
}

void PrompterReadingModel::wordTap(int charOffset)
{
    if (!m_content || !m_session)
        return;
    // The tap arrives as a character offset, which the session takes as it is; the timed modes
    // need it as word progress.
    if (m_settings->listeningMode() == ListeningMode::wordTracking)
        m_session->jumpTo(charOffset);
    else
        m_content->setTimerWordProgress(
            PrompterReading::progressForTap(m_wordOffsets, m_content->totalCharCount(), charOffset));
}

void PrompterReadingModel::manualScroll(bool scrolling, double wordProgress)
{
    // The flag holds scrollTick during a drag. The position is taken over only on release, so
    // timed scrolling goes on from where the reader let go.
    m_isUserScrolling = scrolling;
    if (!scrolling && m_content)
        m_content->setTimerWordProgress(pelquin::clampFinite(wordProgress, 0, double(m_content->words().size()), 0));
}

void PrompterReadingModel::applyReadingStyle(SpeechScrollView *view) const
{
    view->setFont(m_settings->font());
    view->setHighlightColor(color(m_settings->fontColorPreset()));
    view->setCueColor(color(m_settings->cueColorPreset()));
    view->setCueUnreadOpacity(unreadOpacity(m_settings->cueBrightness()));
    view->setCueReadOpacity(readOpacity(m_settings->cueBrightness()));
    view->setReadingPosition(m_settings->readingPosition());
    view->setSmoothScroll(m_settings->listeningMode() != ListeningMode::wordTracking);
}

void PrompterReadingModel::applyReadingInputs(SpeechScrollView *view) const
{
    if (!m_content || !m_session)
        return;
    // This runs again with each change of progress, so the words are handed over only when they
    // differ.
    if (view->words() != m_content->words())
        view->setWords(m_content->words());
    const ListeningMode mode = m_settings->listeningMode();
    // With dividers off an empty set is passed, which replaces any breaks set earlier.
    view->setParagraphBreakBeforeWordIndices(m_settings->showParagraphDividers()
                                                 ? m_content->paragraphBreakBeforeWordIndices()
                                                 : QSet<int>());
    view->setHighlightedCharCount(effectiveCharCount());
    view->setSmoothWordProgress(m_content->timerWordProgress());
    // Classic mode does not depend on hearing the reader, so there the view's listening state
    // follows playback instead.
    view->setIsListening(mode == ListeningMode::classic ? !m_content->isPlaybackPaused() : m_session->isListening());
}

PrompterReadingSurface::PrompterReadingSurface(OverlayContent *content, ReadingSession *session,
                                               NotchSettings *settings, bool opaque, pelquin::Clock &clock,
                                               QWidget *parent)
    : QWidget(parent), m_content(content), m_settings(settings), m_reading(content, session, settings),
      m_view(new SpeechScrollView(this, &clock)), m_opaque(opaque)
{
    // The rounded background leaves the corners unpainted, and they need a translucent window to
    // show what is behind. The opaque surface fills its whole rectangle.
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(m_view);

    m_view->setOnWordTap([this](int c) { m_reading.wordTap(c); });
    m_view->setOnManualScroll([this](bool scrolling, double progress) { m_reading.manualScroll(scrolling, progress); });

    connect(content, &OverlayContent::wordsChanged, this, &PrompterReadingSurface::refreshWords);
    connect(content, &OverlayContent::paragraphBreakBeforeWordIndicesChanged, this, &PrompterReadingSurface::refresh);
    connect(content, &OverlayContent::timerWordProgressChanged, this, &PrompterReadingSurface::refresh);
    connect(content, &OverlayContent::totalCharCountChanged, this, &PrompterReadingSurface::refresh);
    connect(content, &OverlayContent::isPlaybackPausedChanged, this, &PrompterReadingSurface::refresh);
    // Without this, a drag cut off by a page change could keep holding the timed scroll on the new
    // page.
    connect(content, &OverlayContent::currentPageIndexChanged, this, [this] { m_reading.resetUserScrolling(); });
    connect(session, &ReadingSession::recognizedCharCountChanged, this, &PrompterReadingSurface::refresh);
    connect(session, &ReadingSession::isListeningChanged, this, &PrompterReadingSurface::refresh);
    // The braced list needs one common pointer type, so a signal with other parameters must be
    // connected separately.
    for (auto signal : {&NotchSettings::fontSizePresetChanged, &NotchSettings::customFontSizeChanged,
                        &NotchSettings::fontFamilyPresetChanged, &NotchSettings::fontColorPresetChanged,
                        &NotchSettings::cueColorPresetChanged, &NotchSettings::cueBrightnessChanged,
                        &NotchSettings::readingPositionChanged, &NotchSettings::showParagraphDividersChanged,
                        &NotchSettings::listeningModeChanged})
        connect(settings, signal, this, &PrompterReadingSurface::refreshStyle);

    m_scrollTimer = clock.makeTimer([this] { scrollTick(); }, true);
    m_scrollTimer->start(std::chrono::milliseconds(50));

    // Signals report later changes only, so the starting style and words are pushed by hand.
    refreshStyle();
    refreshWords();
}

PrompterReadingSurface::~PrompterReadingSurface() = default;

int PrompterReadingSurface::effectiveCharCount() const
{
    return m_reading.effectiveCharCount();
}

bool PrompterReadingSurface::isDone() const
{
    return m_reading.isDone();
}

void PrompterReadingSurface::scrollTick()
{
    m_reading.scrollTick();
}

void PrompterReadingSurface::refreshWords()
{
    if (!m_content)
        return;
    // The offsets come first: refresh computes the highlight from them, and the old ones would not
    // fit the new words.
    m_reading.refreshWordOffsets();
    m_view->setWords(m_content->words());
    refresh();
}

void PrompterReadingSurface::refreshStyle()
{
    m_reading.applyReadingStyle(m_view);
    refresh();
}

void PrompterReadingSurface::refresh()
{
    m_reading.applyReadingInputs(m_view);
}

void PrompterReadingSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity setting counts only for the translucent surface and is kept within the 0 to 1
    // that setAlphaF accepts.
    const double opacity = m_opaque ? 1.0 : pelquin::clampFinite(m_settings->backgroundOpacity(), 0, 1, 1);
    QColor background(Qt::black);
    background.setAlphaF(float(opacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    if (m_opaque)
        painter.drawRect(rect());
    else
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
}
