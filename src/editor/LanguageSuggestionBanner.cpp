/*
 * Shows a one-row banner that offers to switch the speech language, and fades it in and out as the
 * controller's suggestion comes and goes. Clicks on either button go straight to the controller
 * and change nothing here. The controller's change signal leads back to suggestionChanged(), which
 * reads the suggestion, fills in the texts and starts fadeTo() or sets the end state at once. One
 * animation drives the progress of one effect in both directions, so each change first stops the
 * running fade and drops its end handler.
 */
#include "editor/LanguageSuggestionBanner.h"

#include "editor/ContentViewSymbols.h"
#include "style/PaletteFollower.h"
#include "editor/LanguageSuggestionController.h"
#include "style/MotionEffect.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using EditorSymbols::pixelFont;
using EditorSymbols::primaryText;
using EditorSymbols::withAlpha;

namespace {

const QColor kAccentColor(0, 122, 255);

// A filled speech bubble with a letter in it.
QPixmap bubbleIcon(qreal dpr)
{
    const int side = 18;
    // The pixmap is allocated in device pixels but drawn in logical ones: at a ratio of 2 it holds
    // 36 x 36 pixels while the coordinates below still run from 0 to 18. The ratio has to be set
    // before the painter opens.
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1, 1, 16, 12.5), 4, 4);
    QPainterPath tail;
    tail.moveTo(4, 12);
    tail.lineTo(3.5, 17);
    tail.lineTo(9, 12);
    tail.closeSubpath();
    // The tail starts at y = 12, inside the body that ends at 13.5. Uniting the two paths fills
    // that overlap; as subpaths of one path, the default odd-even rule would leave it empty.
    painter.fillPath(bubble.united(tail), kAccentColor);
    painter.setPen(Qt::white);
    painter.setFont(pixelFont(9, QFont::Bold));
    painter.drawText(QRectF(1, 1, 16, 12.5), Qt::AlignCenter, QStringLiteral("A"));
    return pixmap;
}

// The colour is drawn into the pixmap, so a new colour or pixel ratio needs a new icon.
QIcon crossIcon(const QColor &color, qreal dpr)
{
    const int side = 12;
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(2.5, 2.5), QPointF(9.5, 9.5));
    painter.drawLine(QPointF(9.5, 2.5), QPointF(2.5, 9.5));
    return QIcon(pixmap);
}

// The banner's body: a rounded card outlined in the accent colour.
class BannerCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole outline
        // inside: a card 200 wide is traced from 0.5 to 199.5 and its stroke covers 0 to 200.
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withAlpha(kAccentColor, 0.2f), 1));
        painter.setBrush(withAlpha(palette().color(QPalette::Window), 0.94f));
        painter.drawRoundedRect(card, 10, 10);
    }
};

} // namespace

// The controller must not be null: the last call here already reads its suggestion. That call also
// needs the labels, buttons, effect and animation, so it comes after all of them.
LanguageSuggestionBanner::LanguageSuggestionBanner(LanguageSuggestionController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 8, 20, 0);
    auto *card = new BannerCard(this);
    outer->addWidget(card);

    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);

    auto *icon = new QLabel(card);
    icon->setPixmap(bubbleIcon(devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new QLabel(card);
    m_title->setObjectName(QStringLiteral("suggestionTitle"));
    // Plain text keeps a name containing markup characters from being read as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(pixelFont(12, QFont::DemiBold));
    m_locale = new QLabel(card);
    m_locale->setObjectName(QStringLiteral("suggestionLocale"));
    m_locale->setTextFormat(Qt::PlainText);
    m_locale->setFont(pixelFont(11));
    EditorSymbols::followSecondaryText(m_locale, this, 0.55);
    lines->addWidget(m_title);
    lines->addWidget(m_locale);
    row->addLayout(lines);

    row->addSpacing(8);
    row->addStretch(1);

    m_use = new QPushButton(card);
    m_use->setObjectName(QStringLiteral("useSuggestionButton"));
    m_use->setFont(pixelFont(11, QFont::Medium));
    m_use->setCursor(Qt::PointingHandCursor);
    m_use->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none;"
                                        " border-radius: 5px; padding: 3px 10px; }"
                                        "QPushButton:pressed { background: %2; }")
                             .arg(kAccentColor.name(), kAccentColor.darker(120).name()));
    row->addWidget(m_use, 0, Qt::AlignVCenter);

    m_dismiss = new QToolButton(card);
    m_dismiss->setObjectName(QStringLiteral("dismissSuggestionButton"));
    m_dismiss->setAutoRaise(true);
    followPalette(m_dismiss,
                  [this] { m_dismiss->setIcon(crossIcon(withAlpha(primaryText(this), 0.55f), devicePixelRatioF())); });
    m_dismiss->setToolTip(QStringLiteral("Dismiss language suggestion"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss language suggestion"));
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);

    // The banner comes down from the top edge as it fades in, and goes back
    // up as it fades out.
    m_opacity = new MotionEffect(MotionEffect::Pose{0, 1, QPointF(0, -1)}, this);
    m_opacity->setProgress(1.0);
    setGraphicsEffect(m_opacity);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(animationMs);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_opacity->setProgress(value.toReal()); });

    connect(m_use, &QPushButton::clicked, m_controller, &LanguageSuggestionController::useSuggestion);
    connect(m_dismiss, &QToolButton::clicked, m_controller, &LanguageSuggestionController::dismissSuggestion);
    connect(m_controller, &LanguageSuggestionController::languageSuggestionChanged, this,
            &LanguageSuggestionBanner::suggestionChanged);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Hidden explicitly, so showing the parent does not bring up an empty banner. The call after
    // it picks up a suggestion that was there before the signal was connected.
    setVisible(false);
    suggestionChanged(false);
}

void LanguageSuggestionBanner::suggestionChanged(bool animated)
{
    const auto &suggestion = m_controller->languageSuggestion();
    m_fade->stop();
    // Without this, the hide handler of an interrupted fade-out would survive and hide the banner
    // when the next fade-in ends.
    QObject::disconnect(m_fadeFinished);
    if (!suggestion) {
        if (animated && isVisible()) {
            fadeTo(0.0, true);
        } else {
            m_opacity->setProgress(1.0);
            hide();
        }
        // The labels keep their old texts, so a banner that is fading out still reads as it did.
        return;
    }
    const QString language = suggestion->languageName();
    m_title->setText(QStringLiteral("This text looks like ") + language + u'.');
    m_locale->setText(QStringLiteral("Speech is currently set to ") + m_controller->currentLocaleDisplayName() + u'.');
    m_use->setText(QStringLiteral("Use ") + language);
    m_use->setToolTip(QStringLiteral("Switch speech recognition to ") + suggestion->localeName());
    show();
    if (animated) {
        // An animated suggestion enters from the start even if the banner is already showing.
        m_opacity->setProgress(0.0);
        fadeTo(1.0, false);
    } else {
        m_opacity->setProgress(1.0);
    }
}

void LanguageSuggestionBanner::fadeTo(qreal opacity, bool hideAtEnd)
{
    // Starting from the present progress avoids a jump: a fade-in interrupted at 0.4 goes back
    // from 0.4 to 0, over the full duration.
    m_fade->setStartValue(m_opacity->progress());
    m_fade->setEndValue(opacity);
    if (hideAtEnd) {
        // The connection outlives this run, so it is stored for suggestionChanged() to cut. Hiding
        // comes before the reset to 1.0, so the banner is not drawn in full again, and a later
        // show without animation finds it at rest.
        m_fadeFinished = connect(m_fade, &QVariantAnimation::finished, this, [this] {
            hide();
            m_opacity->setProgress(1.0);
        });
    }
    m_fade->start();
}
