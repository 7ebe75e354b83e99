/*
 * Tries out a speech engine in a modal dialog that shows live what it hears. The sheet owns a
 * DictationManager and a transcript. The manager's signals lead to refresh, which sets titles,
 * levels and buttons from its state, while its callbacks change the transcript and then redraw it.
 * The first show starts listening, and a real hide stops it and removes the callbacks. The local
 * engine delivers its last words through a completion callback, so stopping or closing it passes
 * through a finalizing phase in which both buttons are disabled.
 */
#include "speechsettings/GuidanceTestSheet.h"

#include "core/Presets.h"
#include "reading/SessionViews.h"
#include "style/PelquinSymbols.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QColor kAccent(0, 122, 255);
const QColor kRed(255, 59, 48);

// Fades the widget's own text colour rather than naming a grey, so it suits light and dark
// palettes. The result is a snapshot and does not follow a later palette change.
QColor secondary(const QWidget *w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.55);
    return c;
}

QColor tertiary(const QWidget *w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.3);
    return c;
}

// Draws one symbol in a colour fixed at construction; a change of palette does not recolour it.
class SymbolLabel : public QWidget
{
public:
    SymbolLabel(const QString &symbol, const QColor &color, QWidget *parent)
        : QWidget(parent), m_symbol(symbol), m_color(color)
    {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        PelquinSymbols::draw(p, m_symbol, QRectF(rect()).adjusted(1, 1, -1, -1), m_color,
                             PelquinSymbols::Style::Editor);
    }

private:
    QString m_symbol;
    QColor m_color;
};

} // namespace

// The 52-point circle with the microphone.
class GuidanceTestSheet::StatusIcon : public QWidget
{
public:
    explicit StatusIcon(QWidget *parent) : QWidget(parent) { setFixedSize(52, 52); }
    void set(bool recording, bool error)
    {
        // refresh runs with each change of the audio levels, so an unchanged state returns early
        // and saves a repaint.
        if (recording == m_recording && error == m_error)
            return;
        m_recording = recording;
        m_error = error;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = kAccent;
        fill.setAlphaF(0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(rect());
        // The 22-pixel symbol starts at 15 because (52 - 22) / 2 = 15 centres it. An error turns
        // only the symbol red; the circle keeps its pale accent.
        PelquinSymbols::draw(p, m_recording ? QStringLiteral("mic.fill") : QStringLiteral("mic"),
                             QRectF(15, 15, 22, 22), m_error ? kRed : kAccent, PelquinSymbols::Style::Editor);
    }

private:
    bool m_recording = false;
    bool m_error = false;
};

// The engine is fixed for the life of the sheet. The manager is held by unique_ptr and ends with
// it.
GuidanceTestSheet::GuidanceTestSheet(SpeechEngine engine, DictationManager::Dependencies dependencies, QWidget *parent)
    : QDialog(parent), m_engine(engine), m_dictation(std::make_unique<DictationManager>(std::move(dependencies)))
{
    setModal(true);
    setFixedSize(480, 390);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *main = new QWidget(this);
    auto *column = new QVBoxLayout(main);
    // Tighter than 24/16 above and below: with this platform's fonts and
    // group box a two-line subtitle must still leave the transcript whole.
    column->setContentsMargins(24, 16, 24, 12);
    column->setSpacing(12);
    // The dialog has a fixed size, so the layout must not force a minimum size on its widget when
    // the texts grow.
    column->setSizeConstraint(QLayout::SetNoConstraint);

    m_icon = new StatusIcon(main);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(5);
    m_title = new QLabel(main);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setTextFormat(Qt::PlainText);
    m_subtitle = new QLabel(main);
    QFont calloutFont = m_subtitle->font();
    calloutFont.setPixelSize(13);
    m_subtitle->setFont(calloutFont);
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setTextFormat(Qt::PlainText); // the error text comes from outside
    // Makes the height the wrapped text asks for its minimum, so the layout does not squeeze a
    // second line away.
    m_subtitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    column->addLayout(titles);

    m_levels = new AudioWaveformView({}, kAccent, main);
    m_levels->setFixedHeight(34);
    // The effect dims the whole waveform on an error without the view knowing of it.
    // setGraphicsEffect gives the view ownership of it.
    m_levelsOpacity = new QGraphicsOpacityEffect(m_levels);
    m_levelsOpacity->setOpacity(1.0);
    m_levels->setGraphicsEffect(m_levelsOpacity);
    column->addWidget(m_levels);

    auto *box = new QGroupBox(QStringLiteral("Transcription"), main);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(6, 2, 6, 6);
    m_scroll = new QScrollArea(box);
    m_scroll->setFixedHeight(88);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // An always visible bar keeps the wrapping width constant, so the text does not reflow at the
    // moment it outgrows the box.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text = new QLabel(m_scroll);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_text->setContentsMargins(0, 4, 0, 4);
    m_scroll->setWidget(m_text);
    boxLayout->addWidget(m_scroll);
    column->addWidget(box);
    outer->addWidget(main, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    const bool local = engine == SpeechEngine::local;
    bar->addWidget(new SymbolLabel(local ? QStringLiteral("cpu") : QStringLiteral("waveform"), secondary(this), this));
    auto *engineLabel = new QLabel(label(engine), this);
    engineLabel->setFont(calloutFont);
    QPalette muted = engineLabel->palette();
    muted.setColor(QPalette::WindowText, secondary(this));
    engineLabel->setPalette(muted);
    bar->addWidget(engineLabel);
    bar->addStretch(1);
    m_listen = new QPushButton(this);
    // In a dialog an auto-default button takes over Enter while it has focus. Turned off here, so
    // Enter goes to Done.
    m_listen->setAutoDefault(false);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    // The accent only while it can be pressed: disabled (while the last
    // words are written) it keeps the style's disabled look.
    QPalette prominent = m_done->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        prominent.setColor(group, QPalette::Button, kAccent);
        prominent.setColor(group, QPalette::ButtonText, Qt::white);
    }
    m_done->setPalette(prominent);
    bar->addWidget(m_listen);
    bar->addWidget(m_done);
    outer->addLayout(bar);

    connect(m_listen, &QPushButton::clicked, this, &GuidanceTestSheet::toggleListening);
    connect(m_done, &QPushButton::clicked, this, &GuidanceTestSheet::stopAndDismiss);
    // These signals share one signature, which is what allows them in one list. Which of them
    // fired does not matter, since refresh reads the whole state.
    for (auto signal : {&DictationManager::isRecordingChanged, &DictationManager::isStartingChanged,
                        &DictationManager::isFinalizingChanged, &DictationManager::errorChanged,
                        &DictationManager::audioLevelsChanged})
        connect(m_dictation.get(), signal, this, &GuidanceTestSheet::refresh);
    // Fills the widgets before the dialog is first shown; listening itself begins in showEvent.
    refresh();
    transcriptChanged();
}

// The callbacks capture this, so they are removed before the members are destroyed and cannot
// touch the transcript while the manager is torn down.
GuidanceTestSheet::~GuidanceTestSheet()
{
    clearCallbacks();
}

// Starting counts as active, so the button can also stop an engine that is still getting ready.
bool GuidanceTestSheet::isActive() const
{
    return m_dictation->isStarting() || m_dictation->isRecording();
}

// The first match wins: an error hides every other state, and finalizing comes before starting and
// recording.
QString GuidanceTestSheet::title() const
{
    const DictationManager &d = *m_dictation;
    if (!d.error().isEmpty())
        return QStringLiteral("Couldn't Listen");
    if (d.isFinalizing())
        return QStringLiteral("Finishing…");
    if (d.isStarting())
        return m_engine == SpeechEngine::local ? QStringLiteral("Loading the Model…")
                                               : QStringLiteral("Getting Ready…");
    if (d.isRecording())
        return QStringLiteral("Say Something");
    return QStringLiteral("Listening Stopped");
}

QString GuidanceTestSheet::subtitle() const
{
    const DictationManager &d = *m_dictation;
    if (!d.error().isEmpty())
        return d.error();
    // The text can name the local model because this sheet finalizes only that engine; the other
    // one is stopped directly.
    if (d.isFinalizing())
        return QStringLiteral("Writing the last words from the local model.");
    if (d.isRecording())
        return QStringLiteral("Speak normally. Quorbell will write what it hears below.");
    if (d.isStarting())
        return m_engine == SpeechEngine::local
                   ? QStringLiteral("The first start can take a moment while the model loads.")
                   : QStringLiteral("Starting the system speech recognition and the selected microphone.");
    return QStringLiteral("Start listening to try the guidance engine again.");
}

QString GuidanceTestSheet::listenButtonTitle() const
{
    if (m_dictation->isFinalizing())
        return QStringLiteral("Finishing…");
    return isActive() ? QStringLiteral("Stop Listening") : QStringLiteral("Listen Again");
}

bool GuidanceTestSheet::isListenButtonEnabled() const
{
    return !m_dictation->isFinalizing();
}

// The second condition keeps Done disabled from the moment closing is requested, whatever the
// manager reports until the sheet is gone.
bool GuidanceTestSheet::isDoneButtonEnabled() const
{
    return !m_dictation->isFinalizing() && !m_isDismissingAfterFinalization;
}

void GuidanceTestSheet::refresh()
{
    const bool error = !m_dictation->error().isEmpty();
    m_icon->set(m_dictation->isRecording(), error);
    m_title->setText(title());
    m_subtitle->setText(subtitle());
    QPalette sub = m_subtitle->palette();
    // Taken from the dialog and not from the label, whose own text colour may still be the red of
    // an earlier error.
    sub.setColor(QPalette::WindowText, error ? kRed : secondary(this));
    m_subtitle->setPalette(sub);
    QList<double> levels;
    for (qreal l : m_dictation->audioLevels())
        levels.append(double(l));
    m_levels->setLevels(levels);
    m_levels->setColor(m_dictation->isRecording() ? kAccent : secondary(this));
    m_levelsOpacity->setOpacity(error ? 0.45 : 1.0);
    m_listen->setText(listenButtonTitle());
    m_listen->setEnabled(isListenButtonEnabled());
    m_done->setEnabled(isDoneButtonEnabled());
}

// Nothing here watches the transcript, so code that changes it has to call this afterwards or the
// old text stays on screen.
void GuidanceTestSheet::transcriptChanged()
{
    const QString shown = m_transcript.shownTranscript();
    QPalette pal = m_text->palette();
    if (shown.isEmpty()) {
        m_text->setText(QStringLiteral("Your words will appear here."));
        pal.setColor(QPalette::WindowText, tertiary(this));
        // The placeholder is not part of the transcript, so it cannot be selected; real text can.
        m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    } else {
        m_text->setText(shown);
        pal.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    m_text->setPalette(pal);
    // Keep the end of the transcript in view once the layout has caught up.
    QPointer<QScrollArea> scroll(m_scroll);
    // The label's new height reaches the scroll bar only later, so its maximum is still the old
    // one at this point. A zero timer runs after control returns to the event loop.
    QTimer::singleShot(0, this, [scroll] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

// Called at each start and not once in the constructor, because hideEvent removes the callbacks
// and a sheet shown again needs them back.
void GuidanceTestSheet::installCallbacks()
{
    DictationManager &d = *m_dictation;
    const bool local = m_engine == SpeechEngine::local;
    d.onNewSegment = [this, local] {
        if (local)
            m_transcript.commitLocalSegment(false);
        else
            m_transcript.commitCurrentSegment();
        transcriptChanged();
    };
    // Commits like a new local segment but passes true, which tells the transcript that a window
    // rolled over.
    d.onLocalWindowRollover = [this] {
        m_transcript.commitLocalSegment(true);
        transcriptChanged();
    };
    // Text of the local engine is taken only from onLocalTextUpdate, which also brings the stable
    // part and the overlap, so its plain updates are ignored here.
    d.onTextUpdate = [this, local](const QString &text) {
        if (local)
            return;
        // Each update replaces the text of the current segment instead of adding to it; completed
        // text is left alone.
        m_transcript.currentTranscript = text;
        transcriptChanged();
    };
    d.onLocalTextUpdate = [this](const QString &text, const QString &stable, const std::optional<QString> &overlap) {
        m_transcript.updateLocalTranscript(text, stable, overlap);
        transcriptChanged();
    };
}

// Has to cover every callback set by installCallbacks. They hold a bare this, so one left out
// could run after the sheet is destroyed.
void GuidanceTestSheet::clearCallbacks()
{
    m_dictation->onTextUpdate = nullptr;
    m_dictation->onLocalTextUpdate = nullptr;
    m_dictation->onNewSegment = nullptr;
    m_dictation->onLocalWindowRollover = nullptr;
}

// The order matters. Stopping first ends an earlier run before the transcript is emptied, so
// nothing it delivers while stopping is left in the new one. The callbacks are in place before
// start, so the first words are not lost.
void GuidanceTestSheet::startListening()
{
    m_dictation->stop();
    m_transcript.completedTranscript.clear();
    m_transcript.currentTranscript.clear();
    m_transcript.resetLocalTranscriptTracking();
    transcriptChanged();
    installCallbacks();
    m_dictation->start(m_engine);
    refresh();
}

void GuidanceTestSheet::stopListening()
{
    if (m_engine != SpeechEngine::local) {
        // Here the text so far is taken as final and committed before the engine stops, so the
        // segment being spoken is kept.
        m_transcript.commitCurrentSegment();
        transcriptChanged();
        m_dictation->stop();
        refresh();
        return;
    }
    QPointer<GuidanceTestSheet> self(this);
    // The local engine may still correct or add words, so the transcript is closed only in the
    // callback. The guarded pointer lets that callback return quietly if the sheet was deleted
    // meanwhile.
    m_dictation->stopAndFinalizeLocal([self] {
        if (!self)
            return;
        // Moves the last text to the completed part and then empties the current one; without the
        // clearing it would be shown twice.
        self->m_transcript.appendCompleted(self->m_transcript.currentTranscript);
        self->m_transcript.currentTranscript.clear();
        self->m_transcript.resetLocalTranscriptTracking();
        self->transcriptChanged();
        self->refresh();
    });
    // Shows the finalizing state at once, without waiting for the callback.
    refresh();
}

void GuidanceTestSheet::toggleListening()
{
    if (m_dictation->isFinalizing())
        return;
    if (isActive())
        stopListening();
    else
        startListening();
}

// An active local engine is finalized first and the sheet closes from the callback. Otherwise it
// closes at once, and hideEvent stops the engine.
void GuidanceTestSheet::stopAndDismiss()
{
    if (m_isDismissingAfterFinalization)
        return;
    if (m_engine == SpeechEngine::local && isActive()) {
        // Set before finalizing begins, so a second press returns early and does not ask for
        // another finalization.
        m_isDismissingAfterFinalization = true;
        QPointer<GuidanceTestSheet> self(this);
        m_dictation->stopAndFinalizeLocal([self] {
            if (self)
                self->accept();
        });
        refresh();
        return;
    }
    accept();
}

// A dialog also gets a show event when its window is restored, so the flag keeps that from
// starting over and wiping the transcript. It is never reset: later starts come from the listen
// button.
void GuidanceTestSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_didStart) {
        m_didStart = true;
        startListening();
    }
}

void GuidanceTestSheet::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (event->spontaneous())
        return; // minimised with its window, not closed
    // Every way of closing the dialog hides it, including Escape, so the engine is stopped here
    // and not only in the Done handler.
    m_dictation->stop();
    clearCallbacks();
    refresh();
}
