#pragma once

#include "reading/WordFlowLayout.h"
#include "reading/WordImageCache.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;
enum class ReadingPosition;  // core/Presets.h

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// The reading view of every prompter surface: the page's words in one
// column, coloured by reading state and moved so that the word being read
// stays at the reading line. The owner sets the inputs and acts on the two
// callbacks; the view owns no model. Main thread only.
class SpeechScrollView : public QWidget
{
    Q_OBJECT
public:
    // The wheel's quiet time and the reading-line move are timed by clock;
    // default: the system clock.
    explicit SpeechScrollView(QWidget *parent = nullptr, pelquin::Clock *clock = nullptr);
    ~SpeechScrollView() override;

    // Inputs. The reading font is the widget's font (QWidget::setFont).
    void setWords(const QStringList &words);
    void setHighlightedCharCount(int count);
    void setHighlightColor(const QColor &color);
    void setCueColor(const QColor &color);
    void setCueUnreadOpacity(double opacity);
    void setCueReadOpacity(double opacity);
    void setOnWordTap(std::function<void(int charOffset)> onWordTap);
    void setOnManualScroll(std::function<void(bool scrolling, double wordProgress)> onManualScroll);
    void setSmoothScroll(bool smooth);
    void setSmoothWordProgress(double progress);
    void setIsListening(bool listening);
    void setReadingPosition(ReadingPosition position);
    void setReadingPositionTransitionDuration(std::optional<double> seconds);
    void setParagraphBreakBeforeWordIndices(const QSet<int> &indices);

    const QStringList &words() const { return m_words; }
    int highlightedCharCount() const { return m_highlightedCharCount; }
    bool smoothScroll() const { return m_smoothScroll; }
    double smoothWordProgress() const { return m_smoothWordProgress; }

    // Tracking state, in points.
    double scrollOffset() const { return m_scrollOffset; }
    double manualOffset() const { return m_manualOffset; }
    // Offset currently drawn (the two offsets part-way through their animations).
    double displayedOffset() const;
    bool isAnimating() const;
    // The share of the top edge's fade now drawn (it moves with a change of
    // the reading position).
    double topFade() const { return m_topFade; }
    const QList<double> &wordYPositions() const { return m_wordY; }
    int activeWordIndex() const;
    double topReadingAnchor() const;
    double wordProgressAtCurrentOffset() const;
    double startOffset() const;
    const WordFlowLayout &layout() const { return m_layout; }

    // Wheel input as the platform delivers it: delta in points (positive moves
    // the text down), then the end of the gesture.
    void scrollBy(double delta);
    void endScroll();
    // A tap on the word at this character offset.
    void tapWord(int charOffset);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void changeEvent(QEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    void relayout();
    void updateWordsRead(int before, int after);
    void takePositions();
    void reportPositions(const QList<double> &newPositions);
    void recalculateTracking(double containerHeight);
    void applyTrackingTarget(double target, bool force);
    void captureStableLineMetrics(const QList<double> &positions);
    void resetLiveTypographyLayout();
    void recalculateLater();
    void setScrollOffsetAnimated(double value);
    void setManualOffsetAnimated(double value, int durationMs, bool spring);
    void setManualOffsetNow(double value);
    std::optional<double> trackedY() const;
    int trackedIndex() const;
    int wordIndexAtOffset(int charOffset) const;
    double manualLowerLimit() const;
    // A faded edge as last drawn, and what it was drawn for.
    struct FadedBand
    {
        QImage image;
        QImage mirrored;
        Qt::Orientations mirroredAxes;
        std::weak_ptr<const WordFlowLines> lines;
        QList<QRgb> looks;
        double offset = 0, viewport = 0, topAlpha = 0, bottomAlpha = 0;
    };
    void paintFadedBand(QPainter &painter, FadedBand &band, double top, double bandHeight, double topAlpha,
                        double bottomAlpha);

    // Inputs.
    QStringList m_words;
    int m_highlightedCharCount = 0;
    WordFlowStyle m_style;
    std::function<void(int)> m_onWordTap;
    std::function<void(bool, double)> m_onManualScroll;
    bool m_smoothScroll = false;
    double m_smoothWordProgress = 0;
    bool m_isListening = true;
    ReadingPosition m_readingPosition;
    std::optional<double> m_transitionDuration;
    QSet<int> m_paragraphBreaks;

    // View state.
    double m_scrollOffset = 0;
    double m_manualOffset = 0;
    QList<double> m_wordY;
    double m_containerHeight = 0;
    int m_laidOutWidth = -1;
    bool m_isUserScrolling = false;
    std::optional<double> m_stableTopLineCenter;
    std::optional<double> m_stableLineAdvance;
    bool m_allowsNextBackwardTrackingUpdate = false;
    bool m_hasAppliedTrackingTarget = false;
    double m_anchoredLayoutWidth = 0;
    QSet<int> m_anchoredParagraphBreaks;
    bool m_isAnimatingReadingPositionChange = false;
    int m_readingPositionAnimationGeneration = 0;
    int m_deferredGeneration = 0;
    bool m_shown = false;

    WordFlowLayout m_layout;
    QVariantAnimation *m_scrollAnimation;
    QVariantAnimation *m_manualAnimation;
    // How much the top edge fades: 1 centred, 0 near the top.
    QVariantAnimation *m_maskAnimation;
    double m_topFade = 1;
    double m_displayedScroll = 0;
    double m_displayedManual = 0;
    pelquin::Clock &m_clock;
    std::unique_ptr<pelquin::Timer> m_wheelQuiet;
    QPointF m_pressPos;
    // Large type and still lines drawn from images; the faded edges drawn
    // through one image each, made again only when what they show changes.
    WordImageCache m_wordImages;
    FadedBand m_topBand;
    FadedBand m_bottomBand;
};
