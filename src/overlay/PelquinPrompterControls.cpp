/*
 * Builds the two-row bar under the prompter text and keeps its widgets in step with the content,
 * the session and the settings. The constructor lays out the rows, wires the clicks and connects
 * the change signals. A click does not touch the look of a button: it changes a model or asks the
 * controller, and the model's signal brings the new look back. Those signals lead to refresh(),
 * which recomputes the whole bar, except that audio levels go straight to the level view.
 */
#include "overlay/PelquinPrompterControls.h"

#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterSymbols.h"
#include "platform/Numeric.h"
#include "reading/SessionViews.h"
#include "style/PelquinSymbols.h"
#include "session/ReadingSession.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

using PelquinColors::white;
using PelquinColors::withAlpha;

// The orange warning triangle; its tooltip is the recogniser's error text.
class ErrorMark : public QWidget
{
public:
    explicit ErrorMark(QWidget *parent) : QWidget(parent) { setFixedSize(12, 24); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The 10 by 10 symbol sits in the middle of the 12 by 24 widget: 1 + 10 + 1 across and 7 +
        // 10 + 7 down.
        QPainter p(this);
        PelquinSymbols::draw(p, QStringLiteral("exclamationmark.triangle"), QRectF(1, 7, 10, 10),
                             QColor::fromRgbF(1.0f, 0.58f, 0.0f), PelquinSymbols::Style::Overlay);
    }
};

QList<double> toDoubles(const QList<qreal> &levels)
{
    // qreal may be float in some Qt builds, so the list is converted element by element instead of
    // being passed on as it is.
    return QList<double>(levels.begin(), levels.end());
}

} // namespace

PelquinPrompterControls::PelquinPrompterControls(OverlayContent *content, ReadingSession *session,
                                                 NotchSettings *settings, NotchOverlayController *controller,
                                                 QWidget *parent)
    : QWidget(parent), m_content(content), m_session(session), m_settings(settings), m_controller(controller)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // PelquinPrompterPointerRouter::moveBandBottom is a separate literal 74, so a change of this
    // height has to be carried over there by hand.
    setFixedHeight(pelquin::checkedRound(reservedHeight));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 8);
    column->setSpacing(8);

    auto *row1 = new QHBoxLayout;
    row1->setSpacing(8);
    // The session is dereferenced here without a check, so it must not be null at construction.
    // The progress of 0 is a placeholder until the refresh() at the end.
    m_levels = new AudioWaveformProgressView(toDoubles(session->audioLevels()), 0, this);
    m_levels->setMinimumWidth(56);
    m_levels->setMaximumWidth(80);
    m_levels->setFixedHeight(24);
    m_levels->setAccessibleName(QStringLiteral("Громкость микрофона и прогресс чтения"));
    // With stretch 1 the level view takes the spare width first, from 56 up to its maximum of 80;
    // what is left goes to the empty stretch after the error mark and pushes the buttons to the
    // right.
    row1->addWidget(m_levels, 1);
    m_errorMark = new ErrorMark(this);
    row1->addWidget(m_errorMark);
    row1->addStretch(0);
    m_pageButton = new PrompterSymbolButton(QString(), 10, this);
    m_pageButton->setTextSize(10, QFont::Medium);
    m_pageButton->setColour(white(0.75));
    m_pageButton->setToolTip(QStringLiteral("Выбрать страницу"));
    m_pageButton->setFixedHeight(24);
    row1->addWidget(m_pageButton);
    m_micButton = new PrompterSymbolButton(QStringLiteral("mic.fill"), 11, this);
    m_micButton->setFixedSize(24, 24);
    m_micButton->setCircle(white(0.15));
    m_micButton->setColour(withAlpha(PelquinColors::yellow, 0.9));
    m_micButton->setAccessibleName(QStringLiteral("Микрофон"));
    row1->addWidget(m_micButton);
    m_finishButton = new PrompterSymbolButton(QStringLiteral("xmark"), 10, this);
    m_finishButton->setFixedSize(24, 24);
    m_finishButton->setCircle(white(0.15));
    m_finishButton->setColour(white(0.6));
    m_finishButton->setToolTip(QStringLiteral("Завершить показ (Esc)"));
    m_finishButton->setAccessibleName(QStringLiteral("Завершить показ"));
    row1->addWidget(m_finishButton);
    column->addLayout(row1);

    auto *row2 = new QHBoxLayout;
    row2->setSpacing(16);
    // A stretch before the four buttons and one after them keep the group centred.
    row2->addStretch(1);
    // Makes one symbol button of the second row and adds it there, so the order of the calls below
    // is the order on screen. The button has no text, hence the title serves as both tooltip and
    // accessible name.
    auto small = [this, row2](const QString &symbol, const QString &title) {
        auto *button = new PrompterSymbolButton(symbol, 12, this);
        button->setFixedSize(24, 24);
        button->setToolTip(title);
        button->setAccessibleName(title);
        row2->addWidget(button);
        return button;
    };
    m_smaller = small(QStringLiteral("textformat.size.smaller"), QStringLiteral("Уменьшить текст"));
    m_larger = small(QStringLiteral("textformat.size.larger"), QStringLiteral("Увеличить текст"));
    m_edit = small(QStringLiteral("square.and.pencil"), QStringLiteral("Изменить текст"));
    m_pin = small(QStringLiteral("pin"), QStringLiteral("Закрепить под камерой"));
    row2->addStretch(1);
    column->addLayout(row2);

    // The inspector is closed first because PrompterMainArea::refresh() ranks the text editor
    // above the page picker: with the editor still open, the picker flag would change nothing on
    // screen.
    connect(m_pageButton, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->closeInspector();
        if (m_content)
            m_content->setShowPagePicker(!m_content->showPagePicker());
    });
    connect(m_micButton, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->toggleMicrophone();
    });
    connect(m_finishButton, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->dismiss();
    });
    // Steps from the size in effect, whether it came from a preset or not, and stores the result
    // as the custom size. From 15 the step gives 13, which the floor lifts to 14.
    connect(m_smaller, &QAbstractButton::clicked, this,
            [this] { m_settings->setCustomFontSize(std::max(m_settings->effectiveFontSize() - 2, 14.0)); });
    // The ceiling works the same way: 63 + 2 is 65, cut to 64.
    connect(m_larger, &QAbstractButton::clicked, this,
            [this] { m_settings->setCustomFontSize(std::min(m_settings->effectiveFontSize() + 2, 64.0)); });
    connect(m_edit, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->toggleInspector(PelquinOverlayInspector::text);
    });
    connect(m_pin, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->setPresentation(OverlayMode::pinned);
    });

    // The braced list compiles only while its signals share one pointer type, that is the same
    // class and the same parameters. A signal with other parameters needs a connect() of its own.
    for (auto signal : {&OverlayContent::wordsChanged, &OverlayContent::totalCharCountChanged,
                        &OverlayContent::timerWordProgressChanged, &OverlayContent::inspectorChanged,
                        &OverlayContent::pageCountChanged, &OverlayContent::currentPageIndexChanged})
        connect(content, signal, this, &PelquinPrompterControls::refresh);
    // The levels change about twenty times a second: only the bars follow them.
    connect(session, &ReadingSession::audioLevelsChanged, this, [this] {
        if (m_session)
            m_levels->setLevels(toDoubles(m_session->audioLevels()));
    });
    for (auto signal : {&ReadingSession::recognizedCharCountChanged, &ReadingSession::errorChanged,
                        &ReadingSession::isListeningChanged, &ReadingSession::isStartingChanged})
        connect(session, signal, this, &PelquinPrompterControls::refresh);
    for (auto signal : {&NotchSettings::listeningModeChanged, &NotchSettings::effectiveFontSizeChanged,
                        &NotchSettings::overlayModeChanged, &NotchSettings::customFontSizeChanged,
                        &NotchSettings::fontSizePresetChanged})
        connect(settings, signal, this, &PelquinPrompterControls::refresh);
    // The signals report later changes only, so the first state has to be fetched here, after all
    // the widgets exist.
    refresh();
}

QSize PelquinPrompterControls::sizeHint() const
{
    return QSize(310, pelquin::checkedRound(reservedHeight));
}

double PelquinPrompterControls::progress() const
{
    // The content and the session are guarded pointers that turn null when their objects are
    // destroyed. The settings are held by a plain pointer and must outlive the bar.
    if (!m_content || !m_session)
        return 0;
    double p = 0;
    // Word tracking measures characters: 150 recognised of 600 gives 0.25. An empty text gives 0
    // instead of a division by zero.
    if (m_settings->listeningMode() == ListeningMode::wordTracking) {
        const int total = m_content->totalCharCount();
        p = total >= 1 ? double(m_session->recognizedCharCount()) / total : 0;
    } else {
        // The other modes measure words against the timer, which may stand between two words: 30.5
        // of 122 words gives 0.25.
        const qsizetype n = m_content->words().size();
        p = n >= 1 ? m_content->timerWordProgress() / double(n) : 0;
    }
    // A counter past the end of the text, such as 620 of 600 characters, has to show as a full
    // bar, not as 1.03.
    return pelquin::clampFinite(p, 0, 1, 0);
}

void PelquinPrompterControls::refresh()
{
    if (!m_content || !m_session)
        return;
    m_levels->setLevels(toDoubles(m_session->audioLevels()));
    m_levels->setProgress(progress());

    // The recogniser's trouble is the session's only while it listens by voice.
    const bool classic = m_settings->listeningMode() == ListeningMode::classic;
    const QString error = classic ? QString() : m_session->error();
    m_errorMark->setVisible(!error.isEmpty());
    m_errorMark->setToolTip(error);

    const int pages = m_content->pageCount();
    m_pageButton->setVisible(pages >= 2);
    // The index counts from zero: index 2 of 5 pages reads "3/5".
    m_pageButton->setText(QString::number(m_content->currentPageIndex() + 1) + QLatin1Char('/')
                          + QString::number(pages));
    // Must follow setText(), since the size hint depends on the text: going from "9/10" to "10/10"
    // widens the button.
    m_pageButton->setFixedWidth(m_pageButton->sizeHint().width());

    const bool editing = m_content->inspector() == PelquinOverlayInspector::text;
    // The microphone cannot be toggled from the bar while the text is being edited.
    m_micButton->setEnabled(!editing);
    m_micButton->setSpinning(m_session->isStarting());
    // Classic mode shows the plain microphone whatever the session reports; in the other modes the
    // slash appears whenever the session is not listening.
    m_micButton->setSymbol(classic || m_session->isListening() ? QStringLiteral("mic.fill")
                                                                   : QStringLiteral("mic.slash.fill"));
    m_micButton->setToolTip(classic ? QStringLiteral("Включить прокрутку за голосом")
                                    : QStringLiteral("Включить или выключить микрофон"));

    const double size = m_settings->effectiveFontSize();
    auto styleSmall = [](PrompterSymbolButton *button, bool active) {
        button->setColour(active ? withAlpha(PelquinColors::yellow, 0.8) : white(0.7));
    };
    // These limits must match the clamps in the click handlers. At exactly 14 or 64 a click could
    // change nothing, so the button is disabled there.
    m_smaller->setEnabled(size > 14);
    m_larger->setEnabled(size < 64);
    styleSmall(m_smaller, false);
    styleSmall(m_larger, false);
    styleSmall(m_edit, editing);
    const bool pinned = m_settings->overlayMode() == OverlayMode::pinned;
    m_pin->setSymbol(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    styleSmall(m_pin, pinned);
}
