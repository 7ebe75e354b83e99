/*
 * Shows a scaled picture of the prompter window as the current settings would make it. The
 * miniature is a real widget tree laid out at full logical size but kept off the screen; the stage
 * renders it through a scaled painter. refresh() carries the settings into the miniature, the
 * stage and the captions, and is hooked up to every setting change. When the miniature itself asks
 * for a repaint, the stage catches the request and redraws. The miniature has no parent widget, so
 * the preview deletes it by hand.
 */
#include "preferences/PelquinSettingsPreview.h"

#include "core/NotchSettings.h"
#include "core/WordSplitting.h"
#include "overlay/ScreenGeometry.h"
#include "preferences/PelquinPreferencesValues.h"
#include "preferences/PreferencesLook.h"
#include "reading/SessionViews.h"
#include "reading/SpeechScrollView.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The notch outline: the top corners flare out by topInset, the bottom
// corners are rounded by bottomRadius.
QPainterPath notchShape(const QRectF &r, double topInset, double bottomRadius)
{
    // Only the top edge uses the full width. In a rectangle 340 wide with an inset of 16 and a
    // radius of 18, the body runs from x = 16 to 324 and its flat bottom from 34 to 306. The
    // corners would overlap below a width of 68 or a height of 34.
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right(), r.top());
    path.quadTo(r.right() - topInset, r.top(), r.right() - topInset, r.top() + topInset);
    path.lineTo(r.right() - topInset, r.bottom() - bottomRadius);
    path.quadTo(r.right() - topInset, r.bottom(), r.right() - topInset - bottomRadius, r.bottom());
    path.lineTo(r.left() + topInset + bottomRadius, r.bottom());
    path.quadTo(r.left() + topInset, r.bottom(), r.left() + topInset, r.bottom() - bottomRadius);
    path.lineTo(r.left() + topInset, r.top() + topInset);
    path.quadTo(r.left() + topInset, r.top(), r.left(), r.top());
    path.closeSubpath();
    return path;
}

using PelquinColors::white;

} // namespace

// The decorative controls under the text: a level meter, the microphone and
// close buttons, and the row of window buttons.
class PreviewControls : public QWidget
{
public:
    // The sum follows paintEvent(): 6 px above, the 24 px round buttons, a gap of 8, the 24 px row
    // of window buttons and 8 px below, 70 in all.
    explicit PreviewControls(QWidget *parent) : QWidget(parent) { setFixedHeight(6 + 24 + 8 + 24 + 8); }
    // Selects the filled yellow pin over the plain one. Set by PelquinSettingsPreview::refresh(),
    // and seen at the next repaint.
    bool pinned = true;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double left = 28, right = width() - 28.0, top = 6;
        static constexpr double heights[] = {3, 5, 8, 11, 7, 5};
        painter.setPen(Qt::NoPen);
        painter.setBrush(white(0.35));
        // Sixteen bars 5 px apart, repeating the six heights, each centred on top + 12, the middle
        // line of the round buttons. The 11 px bar thus spans y = 12.5 to 23.5.
        for (int i = 0; i < 16; ++i) {
            const double h = heights[i % 6];
            painter.drawRoundedRect(QRectF(left + i * 5, top + 12 - h / 2, 2, h), 1, 1);
        }
        // Placed from the right edge inwards: at a width of 340 the close button starts at x = 288
        // and the microphone at 256.
        const QRectF close(right - 24, top, 24, 24);
        const QRectF mic(close.left() - 8 - 24, top, 24, 24);
        painter.setBrush(white(0.15));
        painter.drawEllipse(mic);
        painter.drawEllipse(close);
        PelquinSymbols::draw(painter, QStringLiteral("mic.fill"), mic.adjusted(6, 6, -6, -6), QColor(Qt::yellow),
                             PelquinSymbols::Style::Overlay);
        PelquinSymbols::draw(painter, QStringLiteral("xmark"), close.adjusted(7, 7, -7, -7), white(0.6),
                             PelquinSymbols::Style::Overlay);
        const QStringList names = {QStringLiteral("textformat.size.smaller"), QStringLiteral("textformat.size.larger"),
                                   QStringLiteral("square.and.pencil"),
                                   pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin")};
        const double rowTop = top + 24 + 8;
        // Four 16 px symbols with three 24 px gaps make 136 px, so at a width of 340 the row
        // starts at x = 102.
        const double rowWidth = names.size() * 16 + (names.size() - 1) * 24;
        double x = (width() - rowWidth) / 2;
        for (int i = 0; i < names.size(); ++i) {
            QColor colour = white(0.7);
            // The pin is recognised by its position, so it has to stay the fourth name.
            if (i == 3 && pinned) {
                colour = QColor(Qt::yellow);
                colour.setAlphaF(0.8f);
            }
            PelquinSymbols::draw(painter, names.at(i), QRectF(x, rowTop + 4, 16, 16), colour,
                                 PelquinSymbols::Style::Overlay);
            x += 16 + 24;
        }
    }
};

// The prompter window in miniature, at its logical size.
class PelquinSettingsPreview::Window : public QWidget
{
public:
    Window() : QWidget(nullptr)
    {
        // Lets show() lay out the widgets as for a real window without putting one on the screen.
        setAttribute(Qt::WA_DontShowOnScreen);
        // Keeps the area outside the painted shape clear, so the stage's card shows around the
        // corners and through a translucent background.
        setAttribute(Qt::WA_TranslucentBackground);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        elapsed = new QLabel(QStringLiteral("00:00"), this);
        QFont f = PreferencesLook::font(10, QFont::Medium);
        elapsed->setFont(f);
        QPalette palette = elapsed->palette();
        palette.setColor(QPalette::WindowText, white(0.65));
        elapsed->setPalette(palette);
        elapsed->setAlignment(Qt::AlignRight);
        elapsed->setContentsMargins(22, 8, 22, 0);
        column->addWidget(elapsed);
        reading = new SpeechScrollView(this);
        reading->setObjectName(QStringLiteral("previewReadingView"));
        reading->setWords(PelquinSettingsPreview::sampleWords());
        // These values hold the sample at one fixed reading position, with smooth scrolling and
        // listening off.
        reading->setHighlightedCharCount(PelquinSettingsPreview::highlightedCharCount);
        reading->setSmoothScroll(false);
        reading->setSmoothWordProgress(0);
        reading->setIsListening(false);
        reading->setReadingPositionTransitionDuration(std::nullopt);
        // The view sits in a box of its own so that refresh() can change the margins around the
        // text without moving the timer or the controls. The stretch of 1 gives the box the height
        // those two leave over.
        readingBox = new QWidget(this);
        auto *box = new QVBoxLayout(readingBox);
        box->setSpacing(0);
        box->addWidget(reading);
        column->addWidget(readingBox, 1);
        controls = new PreviewControls(this);
        column->addWidget(controls);
    }

    OverlayMode mode = OverlayMode::pinned;
    // Applies to the black background only; the text and controls are child widgets and are not
    // faded by it.
    double opacity = 1;
    QLabel *elapsed;
    QWidget *readingBox;
    SpeechScrollView *reading;
    PreviewControls *controls;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor black(Qt::black);
        black.setAlphaF(float(opacity));
        const QRectF r = rect();
        // The shape follows the mode: the notch outline for pinned, rounded corners for floating,
        // a plain rectangle for what remains, which is full screen.
        if (mode == OverlayMode::pinned)
            painter.fillPath(notchShape(r, 16, 18), black);
        else if (mode == OverlayMode::floating) {
            QPainterPath path;
            path.addRoundedRect(r, 16, 16);
            painter.fillPath(path, black);
        } else
            painter.fillRect(r, black);
    }
};

// The area the miniature sits in: the inset card, the camera marker under
// the camera, the scaled miniature and the scale note.
class PelquinSettingsPreview::Stage : public QWidget
{
public:
    Stage(Window *window, QWidget *parent) : QWidget(parent), m_window(window)
    {
        setMinimumHeight(190);
        setMaximumHeight(340);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The stage watches the miniature but does not own it.
        m_window->installEventFilter(this);
    }

    // Invalid until the first refresh() fills it in; until then scale() answers 1.
    QSizeF logical;
    bool pinned = true;

    QSize sizeHint() const override { return {300, 340}; }

    double scale() const { return PelquinSettingsPreview::scale(size(), logical); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The miniature asks to be repainted (its view moved): redraw it here.
        if (watched == m_window && event->type() == QEvent::UpdateRequest && !m_rendering)
            update();
        // The request is passed on, so the miniature still handles it as well.
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(card, PelquinPalette::inset());
        // Keeps the miniature inside the card's rounded corners.
        painter.setClipPath(card);
        const double s = scale();
        const QSizeF shown(logical.width() * s, logical.height() * s);
        double top = 14;
        // Pinned, the miniature hangs 2 px under the camera marker, at y = 17. Otherwise it is
        // centred in the space below the top 14 px: 200 px shown on a stage 340 high starts at 14
        // + 63 = 77.
        if (pinned) {
            QColor marker = PelquinPalette::primary();
            marker.setAlphaF(0.28f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(marker);
            painter.drawRoundedRect(QRectF((width() - 38) / 2.0, 10, 38, 5), 2.5, 2.5);
            top = 10 + 5 + 2;
        } else {
            top = 14 + (height() - 14 - shown.height()) / 2;
        }
        const double left = (width() - shown.width()) / 2;
        painter.save();
        // Moved before scaling, so left and top count in the stage's own pixels and not in scaled
        // ones.
        painter.translate(left, top);
        painter.scale(s, s);
        // Set during the render so that a repaint request raised by it does not make eventFilter()
        // schedule yet another paint of the stage.
        m_rendering = true;
        m_window->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
        m_rendering = false;
        painter.restore();
        // The note is drawn unclipped and unscaled, over the miniature where the two meet.
        painter.setClipping(false);
        painter.setFont(PreferencesLook::font(10));
        painter.setPen(PelquinPalette::secondary());
        const QString note = QStringLiteral("Масштаб ") + QString::number(std::llround(s * 100)) + QLatin1Char('%');
        painter.drawText(QRectF(12, 12, width() - 24, height() - 24), Qt::AlignLeft | Qt::AlignBottom, note);
    }

private:
    Window *m_window;
    bool m_rendering = false;
};

PelquinSettingsPreview::PelquinSettingsPreview(NotchSettings &settings, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_window(new Window), m_stage(new Stage(m_window, this)),
      m_facts(PreferencesLook::label(QString(), 11, QFont::Medium)),
      m_size(PreferencesLook::label(QString(), 11, QFont::Medium)),
      m_details(PreferencesLook::label(QString(), 11, QFont::Normal, PelquinPalette::secondary(), true))
{
    // The stage's constructor already uses the window, so m_window has to stay declared before
    // m_stage: members are initialised in the order of their declaration.
    setAccessibleName(QString());
    m_stage->setObjectName(QStringLiteral("previewStage"));
    m_facts->setObjectName(QStringLiteral("previewPresentation"));
    m_size->setObjectName(QStringLiteral("previewSize"));
    m_details->setObjectName(QStringLiteral("previewDetails"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(PreferencesLook::label(QStringLiteral("Ваш суфлёр"), 16, QFont::DemiBold));
    heading->addWidget(PreferencesLook::label(QStringLiteral("Так будет выглядеть окно с этими параметрами."), 11,
                                              QFont::Normal, PelquinPalette::secondary(), true));
    column->addLayout(heading);
    column->addWidget(m_stage, 1);
    auto *facts = new QVBoxLayout;
    facts->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->addWidget(m_facts);
    row->addStretch(1);
    row->addWidget(m_size);
    facts->addLayout(row);
    facts->addWidget(m_details);
    column->addLayout(facts);
    column->addStretch(0);

    // Every setting change redraws the preview.
    PreferencesLook::observeEverySetting(settings, this, "refresh()");
    // Comes before the first refresh(), which then resizes a window that already has its layout.
    m_window->show(); // laid out, never on screen
    refresh();
}

// Without a parent the window would outlive the preview. It goes first; the stage, a child widget,
// is deleted afterwards by the base class.
PelquinSettingsPreview::~PelquinSettingsPreview() { delete m_window; }

const QString &PelquinSettingsPreview::sampleText()
{
    // The empty line makes two paragraphs, which gives the paragraph divider setting something to
    // show.
    static const QString text =
        QStringLiteral("Всем привет! Сегодня расскажу о нашей работе. [улыбнитесь]\n\n"
                       "Три темы: продукт, результаты и планы. Говорите спокойно и смотрите в камеру. [пауза]");
    return text;
}

const QStringList &PelquinSettingsPreview::sampleWords()
{
    // Split from the same text that refresh() hands to paragraphBreakWordIndices(), so the break
    // positions refer to these words.
    static const QStringList words = splitTextIntoWords(sampleText());
    return words;
}

QSizeF PelquinSettingsPreview::logicalSize(OverlayMode mode, double width, double height, quint32 fullscreenScreenID,
                                           const QList<Screen> &screens)
{
    // The width and height settings count only outside full screen. There the chosen screen
    // decides; an id that matches none, such as that of a detached display, falls back to the
    // first in the list, and an empty list to a fixed size.
    if (mode != OverlayMode::fullscreen)
        return {width, height};
    for (const Screen &screen : screens) {
        if (screen.displayID == fullscreenScreenID)
            return screen.size;
    }
    if (!screens.isEmpty())
        return screens.first().size;
    return {1440, 900};
}

double PelquinSettingsPreview::scale(const QSizeF &stage, const QSizeF &logical)
{
    // Avoids dividing by zero, and covers the stage before its size is known.
    if (logical.width() <= 0 || logical.height() <= 0)
        return 1;
    // The tighter direction wins, and 1 caps it so the miniature is never enlarged. On a 300 × 340
    // stage a 340 × 150 window gives 256 / 340, about 0.75, and a 1440 × 900 screen about 0.18.
    // The inner minimum of 1 px keeps the result positive on a tiny stage.
    return std::min({std::max(stage.width() - 44, 1.0) / logical.width(),
                     std::max(stage.height() - 24, 1.0) / logical.height(), 1.0});
}

double PelquinSettingsPreview::backgroundOpacity(const NotchSettings &settings)
{
    switch (settings.overlayMode()) {
    case OverlayMode::pinned:
        // This setting counts how much shows through, so it is inverted: 0.3 gives an opacity of
        // 0.7.
        return settings.overlayTransparency() ? 1 - settings.overlayTransparencyOpacity() : settings.backgroundOpacity();
    case OverlayMode::floating:
    case OverlayMode::fullscreen:
        // With the glass effect on, the opacity does not fall below 0.4: a stored 0.2 is drawn as
        // 0.4.
        return settings.floatingGlassEffect() ? std::max(settings.glassOpacity(), 0.4) : settings.backgroundOpacity();
    }
    return 1;
}

QString PelquinSettingsPreview::presentationTitle(OverlayMode mode)
{
    // Has no default branch, so a compiler can warn here when a mode is added.
    switch (mode) {
    case OverlayMode::pinned:
        return QStringLiteral("Под камерой");
    case OverlayMode::floating:
        return QStringLiteral("Свободное окно");
    case OverlayMode::fullscreen:
        return QStringLiteral("На весь экран");
    }
    return {};
}

QList<PelquinSettingsPreview::Screen> PelquinSettingsPreview::attachedScreens()
{
    QList<Screen> screens;
    // The primary screen goes first because logicalSize() falls back to the first entry; the loop
    // then skips it so that it is not listed twice.
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.append({ScreenGeometry::displayID(primary), primary->geometry().size().toSizeF()});
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.append({ScreenGeometry::displayID(screen), screen->geometry().size().toSizeF()});
    }
    return screens;
}

QSizeF PelquinSettingsPreview::logicalSize() const
{
    // The screens are read anew at each call, so the next refresh() takes in a display that came
    // or went.
    return logicalSize(m_settings.overlayMode(), m_settings.notchWidth(), m_settings.textAreaHeight(),
                       m_settings.fullscreenScreenID(), attachedScreens());
}

// Combines the stage's present size with the logical size of the last refresh(), so it also
// changes when the page is resized.
double PelquinSettingsPreview::currentScale() const { return m_stage->scale(); }
QWidget *PelquinSettingsPreview::miniature() const { return m_window; }
SpeechScrollView *PelquinSettingsPreview::readingView() const { return m_window->reading; }

// The constructor passes this method's name as a string, so the compiler does not catch a rename
// there.
void PelquinSettingsPreview::refresh()
{
    const OverlayMode mode = m_settings.overlayMode();
    const QSizeF logical = logicalSize();
    const bool pinned = mode == OverlayMode::pinned;
    m_window->mode = mode;
    m_window->opacity = backgroundOpacity(m_settings);
    m_window->elapsed->setVisible(m_settings.showElapsedTime());
    m_window->controls->pinned = pinned;
    // The pinned outline loses 16 px on each side to its flared corners, so 28 leaves 12 px
    // between its edge and the text.
    const int side = pinned ? 28 : 16;
    m_window->readingBox->layout()->setContentsMargins(side, 6, side, 0);
    SpeechScrollView *view = m_window->reading;
    view->setFont(m_settings.font());
    view->setHighlightColor(::color(m_settings.fontColorPreset()));
    view->setCueColor(::color(m_settings.cueColorPreset()));
    view->setCueUnreadOpacity(unreadOpacity(m_settings.cueBrightness()));
    view->setCueReadOpacity(readOpacity(m_settings.cueBrightness()));
    view->setReadingPosition(m_settings.readingPosition());
    // An empty set means no dividers.
    view->setParagraphBreakBeforeWordIndices(m_settings.showParagraphDividers() ? paragraphBreakWordIndices(sampleText())
                                                                                : QSet<int>());
    // Fractions are cut off for the widget, so 340.6 becomes 340, while the stage goes on scaling
    // by the exact value.
    const QSize windowSize(int(logical.width()), int(logical.height()));
    if (m_window->size() != windowSize)
        m_window->resize(windowSize);
    m_window->update();
    m_stage->logical = logical;
    m_stage->pinned = pinned;
    m_facts->setText(presentationTitle(mode));
    m_size->setText(QString::number(qint64(logical.width())) + QStringLiteral(" × ")
                    + QString::number(qint64(logical.height())) + QStringLiteral(" pt"));
    m_details->setText(QString::number(qint64(m_settings.effectiveFontSize())) + QStringLiteral(" pt · ")
                       + PelquinPreferencesValues::language(m_settings.speechLocale()));
    // Requested directly, because the stage's own fields may have changed, and they are not part
    // of the miniature's repaint.
    m_stage->update();
}
