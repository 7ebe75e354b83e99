/*
 * Draws the editor's two round buttons and the level pill, and turns clicks into the signals
 * dictationClicked and startClicked without acting on them itself. The owner pushes data in by two
 * separate paths: setState() restyles both buttons from one State, and setLevels() shows or hides
 * the pill and feeds its bars. The last State is kept so that a palette change can replay it.
 */
#include "editor/EditorControls.h"

#include "editor/ContentViewSymbols.h"
#include "reading/SessionViews.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

using namespace EditorSymbols;

// The level pill over the controls: red level bars on a capsule.
class WaveformPill : public QWidget
{
public:
    explicit WaveformPill(QWidget *parent) : QWidget(parent), m_bars(new AudioWaveformView({}, red(), this))
    {
        // The second number of each sum is the inset paintEvent() leaves around the capsule for
        // its shadow, so the bars sit 14 px from the capsule's sides and 8 px from its top and
        // bottom. Changing one place means changing the other.
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(14 + 6, 8 + 2, 14 + 6, 8 + 6);
        layout->addWidget(m_bars);
        m_bars->setFixedHeight(34);
        setMaximumWidth(240 + 28 + 12);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // qreal can be float in some Qt builds, so the list is converted element by element instead of
    // being passed on as it is.
    void setLevels(const QList<qreal> &levels) { m_bars->setLevels(QList<double>(levels.begin(), levels.end())); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule = QRectF(rect()).adjusted(6, 2, -6, -6);
        // Shadow black at 0.15, soft, 4 px down; then the thin material.
        p.setPen(Qt::NoPen);
        // Stacked translucent layers stand in for a blur: the largest reaches 3 px beyond the
        // shifted capsule and the smallest half a pixel, so the rim gets one layer and the middle
        // all six.
        for (int i = 6; i >= 1; i -= 1) {
            p.setBrush(QColor(0, 0, 0, 6));
            const QRectF r = capsule.translated(0, 4).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        p.setBrush(withAlpha(palette().color(QPalette::Window), 0.85));
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }

private:
    AudioWaveformView *m_bars;
};

namespace {

constexpr int kMargin = 20;

} // namespace

EditorControls::EditorControls(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_dictation = new RoundSymbolButton(this);
    m_dictation->setObjectName(QStringLiteral("dictationButton"));
    m_start = new RoundSymbolButton(this);
    m_start->setObjectName(QStringLiteral("startButton"));
    buttons->addWidget(m_dictation);
    buttons->addWidget(m_start);
    grid->addLayout(buttons, 0, 0);
    m_pill = new WaveformPill(this);
    m_pill->setObjectName(QStringLiteral("waveformPill"));
    // Shares the cell with the button row, which keeps the pill centred on the whole band and not
    // on the space left of the buttons.
    grid->addWidget(m_pill, 0, 0, Qt::AlignCenter);
    setAttribute(Qt::WA_TranslucentBackground);

    connect(m_dictation, &QAbstractButton::clicked, this, &EditorControls::dictationClicked);
    connect(m_start, &QAbstractButton::clicked, this, &EditorControls::startClicked);
}

// Uses size hints, so the answer doesn't wait for a layout pass. Hints of 40 and 52 give 72.
int EditorControls::buttonsBand() const
{
    return std::max(m_dictation->sizeHint().height(), m_start->sizeHint().height()) + kMargin;
}

void EditorControls::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The dictation button is drawn in the text colour of the appearance.
    if (event->type() == QEvent::PaletteChange)
        setState(m_state);
}

void EditorControls::setState(const State &state)
{
    m_state = state;
    m_start->setSymbol(state.running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"));
    m_start->setColours(Qt::white, state.running ? red() : accent());
    m_start->setAccessibleName(state.running ? QStringLiteral("Остановить суфлёр")
                                             : QStringLiteral("Запустить суфлёр"));
    // A running session can be stopped even when the text is empty, but starting needs content.
    // Recording blocks both.
    m_start->setEnabled(!state.recording && (state.running || state.hasContent));

    m_dictation->setSpinning(state.starting);
    m_dictation->setSymbol(state.recording ? QStringLiteral("pause.fill") : QStringLiteral("mic.fill"));
    m_dictation->setColours(state.recording ? QColor(Qt::white) : primaryText(this),
                            state.recording ? red() : withAlpha(primaryText(this), 0.07));
    const QString help = state.recording ? QStringLiteral("Остановить диктовку") : QStringLiteral("Надиктовать текст");
    m_dictation->setToolTip(help);
    m_dictation->setAccessibleName(help);
    m_dictation->setEnabled(!state.running);
}

void EditorControls::setLevels(bool listening, const QList<qreal> &levels)
{
    m_pill->setVisible(listening);
    m_pill->setLevels(levels);
}
