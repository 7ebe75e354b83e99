/*
 * Shows one of four panels at a time: the text being read, the inline editor, the page picker or
 * the page-end panel. refresh() derives the wanted panel from the content and from
 * PrompterPageEnd, and switches the stack only when the answer differs from m_page. Word taps,
 * manual scrolls, page choices and the next-page button go to PrompterPageEnd, whose
 * displayChanged signal leads back to refresh(). The reading view is replaced when the page or the
 * layout revision changes, while the editor and the picker rows are built when first needed.
 */
#include "overlay/PrompterMainArea.h"

#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/OverlayContent.h"
#include "overlay/PelquinOverlayInspectorView.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PrompterPageEnd.h"
#include "reading/SessionViews.h"
#include "reading/SpeechScrollView.h"
#include "style/MotionEffect.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"
#include "session/ReadingSession.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using PelquinColors::white;
using PelquinColors::withAlpha;

// Sizes are in pixels, not points, so the text keeps its proportion to the pixel offsets used in
// the paint code below.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    // Written in that colour inside a button too (a picker row), which would
    // otherwise lend it the button's text colour, the application's.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

// "Следующая страница": a caption over forward.fill under the notch, an
// accent capsule with play.fill in the floating card.
class NextPageButton : public QAbstractButton
{
public:
    NextPageButton(bool capsule, QWidget *parent) : QAbstractButton(parent), m_capsule(capsule)
    {
        setText(QStringLiteral("Следующая страница"));
        // A click must not take the keyboard focus away from where it is.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setFont(systemFont(capsule ? 14 : 10, capsule ? QFont::Bold : QFont::Medium));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        // Symbol 14, gap 8 and 20 of padding on each side. A text 150 wide gives 212, and
        // paintEvent() then starts the symbol at (212 - 172) / 2 = 20. The two methods share these
        // numbers and have to change together.
        if (m_capsule)
            return QSize(m.horizontalAdvance(text()) + 14 + 8 + 40, m.height() + 20);
        // The caption stands above an 18 px symbol with 4 px between them; paintEvent() places the
        // symbol by the same figures.
        return QSize(m.horizontalAdvance(text()) + 4, m.height() + 4 + 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The button paints itself in full, so this dimming is its only sign of being pressed.
        p.setOpacity(isDown() ? 0.7 : 1.0);
        const QFontMetrics m(font());
        if (m_capsule) {
            p.setPen(Qt::NoPen);
            p.setBrush(PelquinPalette::accent());
            p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
            const double textWidth = m.horizontalAdvance(text());
            const double x = (width() - (14 + 8 + textWidth)) / 2;
            PelquinSymbols::draw(p, QStringLiteral("play.fill"), QRectF(x, (height() - 14) / 2.0, 14, 14), Qt::white,
                                 PelquinSymbols::Style::Overlay);
            p.setPen(Qt::white);
            p.setFont(font());
            // The offset 22 is the symbol's 14 plus the gap of 8. The 2 px of extra width keep a
            // rounding difference from cutting the last letter.
            p.drawText(QRectF(x + 22, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
            return;
        }
        p.setPen(white(0.5));
        p.setFont(font());
        p.drawText(QRectF(0, 0, width(), m.height()), Qt::AlignCenter, text());
        PelquinSymbols::draw(p, QStringLiteral("forward.fill"), QRectF((width() - 18) / 2.0, m.height() + 4, 18, 18),
                             Qt::white, PelquinSymbols::Style::Overlay);
    }

private:
    bool m_capsule;
};

// One page of the picker: number, preview, highlighted when current.
class PickerRow : public QAbstractButton
{
public:
    // Static, because the picker has to measure the number column before it creates a row. The
    // style hint steers the fallback where no family called "monospace" exists.
    static QFont numberFont(bool notch)
    {
        QFont number = systemFont(notch ? 12 : 14, QFont::Bold);
        number.setStyleHint(QFont::Monospace);
        number.setFamily(QStringLiteral("monospace"));
        return number;
    }
    // The number column of every row is as wide as the widest number of
    // the picker, so that "1000" is whole and the previews line up.
    static int numberWidth(bool notch, const QString &widestNumber)
    {
        // Short numbers still get 20 or 24 px, so a picker with few pages does not have a cramped
        // column.
        const int least = notch ? 20 : 24;
        return std::max(least, QFontMetrics(numberFont(notch)).horizontalAdvance(widestNumber) + 2);
    }

    // The preview is one line: its line breaks and runs of blanks become
    // single spaces, and what does not fit ends in an ellipsis.
    PickerRow(int index, const QString &preview, bool current, bool notch, int numberWidth, QWidget *parent)
        : QAbstractButton(parent), m_index(index), m_preview(preview.simplified()), m_current(current), m_notch(notch),
          m_numberWidth(numberWidth)
    {
        setFocusPolicy(Qt::NoFocus);
        // paintEvent() does not draw this text: it draws m_preview itself, shortened to the width
        // of the row.
        setText(m_preview);
        setAccessibleName(QString::number(index + 1));
        setFixedHeight(notch ? 24 : 30);
        m_number = plainLabel(QString::number(index + 1), numberFont(notch),
                              current ? PelquinColors::yellow : white(0.8), this);
        m_number->setObjectName(QStringLiteral("pickerNumber"));
        m_number->setAlignment(Qt::AlignCenter);
        // The label lies over the button, so it lets the mouse through and a press on the number
        // counts as a press on the row.
        m_number->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Placed here as well as in resizeEvent(), because the first resize event may come only
        // when the row is shown.
        m_number->setGeometry(int(padX()), 0, m_numberWidth, height());
    }
    bool isCurrent() const { return m_current; }

protected:
    double padX() const { return m_notch ? 8 : 10; }
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        m_number->setGeometry(int(padX()), 0, m_numberWidth, height());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_current ? withAlpha(PelquinColors::yellow, 0.1) : white(0.05));
        const double radius = m_notch ? 6 : 8;
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        const QFont previewFont = systemFont(m_notch ? 12 : 13);
        p.setFont(previewFont);
        p.setPen(m_current ? withAlpha(PelquinColors::yellow, 0.7) : white(0.5));
        // Under the notch, with a number column of 20, the preview starts at 8 + 20 + 8 = 36.
        const double x = padX() + m_numberWidth + (m_notch ? 8 : 10);
        // A row 300 wide then leaves 300 - 36 - 8 = 256 for the preview. A row narrower than its
        // number column gives 0 instead of a negative width.
        const double available = std::max(0.0, width() - x - padX());
        const QString shown = QFontMetrics(previewFont).elidedText(m_preview, Qt::ElideRight, int(available));
        p.drawText(QRectF(x, 0, available, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    }

private:
    int m_index;
    QString m_preview;
    bool m_current;
    bool m_notch;
    int m_numberWidth;
    QLabel *m_number = nullptr;
};

// Green check and "Готово".
class FinishedRow : public QWidget
{
public:
    explicit FinishedRow(QWidget *parent) : QWidget(parent) { setFixedSize(90, 22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QFont f = systemFont(14, QFont::Bold);
        const double textWidth = QFontMetrics(f).horizontalAdvance(QStringLiteral("Готово"));
        // Symbol 16 and gap 6 make the 22 that the text is shifted by; the pair is centred as one
        // block.
        const double x = (width() - (16 + 6 + textWidth)) / 2;
        PelquinSymbols::draw(p, QStringLiteral("checkmark.circle.fill"), QRectF(x, 3, 16, 16), PelquinColors::green,
                             PelquinSymbols::Style::Overlay);
        p.setPen(Qt::white);
        p.setFont(f);
        p.drawText(QRectF(x + 22, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Готово"));
    }
};

} // namespace

PrompterMainArea::PrompterMainArea(Style style, bool followingCursor, OverlayContent *content,
                                   ReadingSession *session, NotchSettings *settings,
                                   NotchOverlayController *controller, QWidget *parent)
    : QWidget(parent), m_style(style), m_followingCursor(followingCursor), m_content(content),
      m_session(session), m_settings(settings), m_controller(controller)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The callback below may be asked after the controller is gone, so it captures a guarded
    // pointer. Without a controller word taps are not blocked.
    QPointer<NotchOverlayController> owner(controller);
    m_pageEnd = new PrompterPageEnd(
        content, session, settings, [owner] { return owner && owner->pointerRouter().blocksWordTaps(); },
        followingCursor, this, controller ? &controller->clock() : nullptr);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    // Reading view.
    m_readingHolder = new QWidget(this);
    m_readingLayout = new QVBoxLayout(m_readingHolder);
    if (style == Style::notch)
        m_readingLayout->setContentsMargins(12, 6, 12, 0);
    else
        m_readingLayout->setContentsMargins(16, 12, 16, 0);
    // QStackedLayout makes the first widget added the current one, so the reading panel is in
    // front until refresh() picks another.
    m_stack->addWidget(m_readingHolder);

    // The inline editor is made when it is first opened (see refresh()):
    // most readings never open it, and its text view costs the start.

    // Page picker: its title stays put above the rows that scroll, so they
    // never pass under the card's clock in the corner beside it.
    const bool notch = style == Style::notch;
    m_picker = new QWidget(this);
    m_picker->setObjectName(QStringLiteral("pagePicker"));
    auto *pickerColumn = new QVBoxLayout(m_picker);
    pickerColumn->setContentsMargins(0, notch ? 8 : 12, 0, 0);
    pickerColumn->setSpacing(0);
    auto *title = plainLabel(QStringLiteral("Выбрать страницу"), systemFont(notch ? 11 : 13, QFont::Medium), white(0.5),
                             m_picker);
    title->setContentsMargins(notch ? 12 : 16, 0, notch ? 12 : 16, notch ? 2 : 4);
    pickerColumn->addWidget(title);
    m_pickerScroll = new QScrollArea(m_picker);
    m_pickerScroll->setObjectName(QStringLiteral("pagePickerRows"));
    m_pickerScroll->setFrameShape(QFrame::NoFrame);
    // The body takes the width of the viewport, so the rows fill it and their previews are
    // shortened to it instead of running off to the side.
    m_pickerScroll->setWidgetResizable(true);
    m_pickerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hiding the bar does not switch scrolling off: the wheel still moves the rows.
    m_pickerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent over the card by not filling, not by a style sheet
    // (whose rules reach every row beneath).
    m_pickerScroll->setAutoFillBackground(false);
    m_pickerScroll->viewport()->setAutoFillBackground(false);
    pickerColumn->addWidget(m_pickerScroll, 1);
    m_stack->addWidget(m_picker);

    // Page-end panel.
    m_pageEndPanel = new QWidget(this);
    m_pageEndPanel->setObjectName(QStringLiteral("pageEndPanel"));
    auto *endColumn = new QVBoxLayout(m_pageEndPanel);
    endColumn->setSpacing(6);
    endColumn->addStretch(1);
    QFont countdownFont = systemFont(style == Style::notch ? 22 : 28, QFont::Black);
    m_countdown = plainLabel(QString(), countdownFont, Qt::white, m_pageEndPanel);
    m_countdown->setAlignment(Qt::AlignCenter);
    endColumn->addWidget(m_countdown, 0, Qt::AlignHCenter);
    // The pointer-following prompter gets a plain label without a click handler. m_nextPage stands
    // for either kind, so refresh() can show or hide it without asking which one it is.
    if (followingCursor) {
        m_nextPage = plainLabel(QStringLiteral("Следующая страница"), systemFont(14, QFont::Bold), Qt::white,
                                m_pageEndPanel);
    } else {
        auto *button = new NextPageButton(style == Style::floating, m_pageEndPanel);
        connect(button, &QAbstractButton::clicked, m_pageEnd, &PrompterPageEnd::nextPageAction);
        m_nextPage = button;
    }
    endColumn->addWidget(m_nextPage, 0, Qt::AlignHCenter);
    m_finished = new FinishedRow(m_pageEndPanel);
    endColumn->addWidget(m_finished, 0, Qt::AlignHCenter);
    endColumn->addStretch(1);
    m_stack->addWidget(m_pageEndPanel);

    connect(m_pageEnd, &PrompterPageEnd::displayChanged, this, &PrompterMainArea::refresh);
    // These signals concern the rows alone. While another panel is in front, refreshPicker() just
    // notes that the rows are out of date.
    for (auto signal : {&OverlayContent::pageCountChanged, &OverlayContent::pagePreviewsChanged,
                        &OverlayContent::currentPageIndexChanged})
        connect(content, signal, this, &PrompterMainArea::refreshPicker);
    for (auto signal : {&NotchSettings::fontSizePresetChanged, &NotchSettings::customFontSizeChanged,
                        &NotchSettings::fontFamilyPresetChanged, &NotchSettings::fontColorPresetChanged,
                        &NotchSettings::cueColorPresetChanged, &NotchSettings::cueBrightnessChanged,
                        &NotchSettings::readingPositionChanged, &NotchSettings::showParagraphDividersChanged,
                        &NotchSettings::listeningModeChanged})
        connect(settings, signal, this, &PrompterMainArea::refreshReadingStyle);

    // rebuildReadingView() comes first because it records the identity of the view it makes;
    // refresh() then finds that identity unchanged and does not build a second view. It needs
    // m_pageEnd and the reading layout, so it cannot move further up.
    rebuildReadingView();
    refreshPicker();
    refresh();
}

void PrompterMainArea::rebuildReadingView()
{
    if (!m_content)
        return;
    // A new page or layout revision gets a fresh reading view.
    m_readingIdentity = QString::number(m_content->currentPageIndex()) + QLatin1Char('-')
                        + QString::number(m_content->readingLayoutRevision());
    // The old view leaves the layout at once but is deleted from the event loop, because one of
    // its own callbacks may still be running when a rebuild is reached.
    if (m_reading) {
        m_readingLayout->removeWidget(m_reading);
        m_reading->deleteLater();
    }
    m_reading = new SpeechScrollView(m_readingHolder, m_controller ? &m_controller->clock() : nullptr);
    // Both callbacks use this object without a guard. That holds because the view is a descendant
    // of this widget.
    m_reading->setOnWordTap([this](int c) { m_pageEnd->wordTap(c); });
    m_reading->setOnManualScroll([this](bool scrolling, double progress) { m_pageEnd->manualScroll(scrolling, progress); });
    if (m_style == Style::notch) {
        // The last 20 pt fade out towards the control bar.
        auto *fade = new QGraphicsOpacityEffect(m_reading);
        // Needed because a QGraphicsOpacityEffect starts at 0.7; without this line the whole text
        // would be dimmed.
        fade->setOpacity(1.0);
        m_reading->setGraphicsEffect(fade);
        // The mask is in the view's own pixels: it follows every change of
        // its height, not only the refreshes a running session brings.
        m_reading->installEventFilter(this);
        // The filter reports later resizes only, so the mask is also set once for the present
        // height.
        updateReadingFade();
    }
    // A new view knows nothing of the settings or the session, so it gets its style and then its
    // inputs before it is laid out.
    m_pageEnd->applyReadingStyle(m_reading);
    m_pageEnd->applyReadingInputs(m_reading);
    m_readingLayout->addWidget(m_reading);
    // A new page under the notch comes down from the top edge.
    if (m_style == Style::notch && m_page == Page::reading)
        enter(m_readingHolder, MotionEffect::Pose{0, 1, QPointF(0, -1)}, switchMs);
}

// Plays the entrance of a panel from the given pose. Callers make the panel current first; if no
// animation is wanted, the panel is simply left as it is.
void PrompterMainArea::enter(QWidget *widget, MotionEffect::Pose from, int ms)
{
    // Nothing to watch move while the prompter is not on screen.
    if (!isVisible()) {
        // Passing null deletes the effect still installed on the widget, so a half-finished
        // earlier entrance cannot leave it partly faded.
        widget->setGraphicsEffect(nullptr);
        return;
    }
    MotionEffect::enter(widget, from, ms, QEasingCurve::InOutCubic);
}

void PrompterMainArea::updateReadingFade()
{
    // The floating card has no opacity effect on its reading view, so the cast gives null there
    // and nothing is done.
    auto *fade = m_reading ? qobject_cast<QGraphicsOpacityEffect *>(m_reading->graphicsEffect()) : nullptr;
    if (!fade)
        return;
    // A view not yet laid out may have height 0; the floor of 1 keeps 20 / h finite.
    const double h = std::max(1, m_reading->height());
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, Qt::black);
    // At height 200 the text is opaque down to 0.9, which is 180 px, and fades over the last 20.
    // Below 20 px the stop would be negative, so it is held at 0 and the whole view fades.
    gradient.setColorAt(std::max(0.0, 1 - 20 / h), Qt::black);
    gradient.setColorAt(1, Qt::transparent);
    fade->setOpacityMask(QBrush(gradient));
}

bool PrompterMainArea::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event goes on to the view. A replaced view that is still waiting for
    // deletion no longer matches m_reading and is ignored.
    if (watched == m_reading && event->type() == QEvent::Resize)
        updateReadingFade();
    return QWidget::eventFilter(watched, event);
}

void PrompterMainArea::refreshReadingStyle()
{
    // A changed setting restyles the present view instead of building a new one; replacement is
    // left to a change of page or layout revision.
    if (m_reading) {
        m_pageEnd->applyReadingStyle(m_reading);
        m_pageEnd->applyReadingInputs(m_reading);
    }
    refresh();
}

void PrompterMainArea::refresh()
{
    if (!m_content)
        return;
    // Must be put together exactly as in rebuildReadingView(), or each refresh would build a new
    // view. The dash keeps page 1 with revision 12 ("1-12") apart from page 11 with revision 2
    // ("11-2").
    const QString identity = QString::number(m_content->currentPageIndex()) + QLatin1Char('-')
                             + QString::number(m_content->readingLayoutRevision());
    if (identity != m_readingIdentity)
        rebuildReadingView();
    else if (m_reading)
        m_pageEnd->applyReadingInputs(m_reading);


    // The order of the tests is the ranking: editor, picker, page end, then the text. When the
    // window follows the pointer the editor is passed over and the remaining tests still apply.
    Page page = Page::reading;
    // The pointer-following window takes no typing.
    if (m_content->inspector() == PelquinOverlayInspector::text && !m_followingCursor)
        page = Page::editor;
    else if (m_content->showPagePicker())
        page = Page::picker;
    else if (m_pageEnd->showsPageEnd())
        page = Page::pageEnd;
    // refresh() runs for many signals that leave the panel as it is. Without this test each of
    // them would start the entrance animation again.
    if (page != m_page) {
        // Has to be set before the switch: refreshPicker() builds rows only while m_page is the
        // picker, so with the old value it would mark them stale again and return.
        m_page = page;
        switch (page) {
        case Page::reading:
            m_stack->setCurrentWidget(m_readingHolder);
            // Under the notch the reading view comes back down from the top
            // edge as it fades in; the card shows it at once.
            if (m_style == Style::notch)
                enter(m_readingHolder, MotionEffect::Pose{0, 1, QPointF(0, -1)}, switchMs);
            break;
        case Page::editor:
            // Made once and kept, so later openings reuse the same editor with its widgets.
            if (!m_inspector) {
                m_inspector = new PelquinOverlayInspectorView(m_content, m_controller, this);
                m_stack->addWidget(m_inspector);
            }
            m_stack->setCurrentWidget(m_inspector);
            // Asked for after the switch, when the editor is the panel in front.
            m_inspector->focusEditor();
            break;
        case Page::picker:
            // Rows that are still up to date from an earlier opening are shown again without a
            // rebuild.
            if (m_pickerStale)
                refreshPicker();
            m_stack->setCurrentWidget(m_picker);
            enter(m_picker, MotionEffect::Pose{0, 1, {}}, pickerFadeMs);
            break;
        case Page::pageEnd:
            m_stack->setCurrentWidget(m_pageEndPanel);
            // The page-end panel grows out of its centre as it fades in.
            enter(m_pageEndPanel, MotionEffect::Pose{0, 0.00001, {}}, switchMs);
            break;
        }
    }

    const bool hasNext = m_content->hasNextPage();
    const int remaining = m_pageEnd->countdownRemaining();
    // The number needs both a next page and at least one unit left. On the last page, or at 0, it
    // is hidden, though its text is still set.
    m_countdown->setVisible(hasNext && remaining >= 1);
    m_countdown->setText(QString::number(remaining));
    // The next-page control and the finished row exclude each other. They are updated on each
    // refresh, whichever panel is in front, so the page-end panel is already right when it
    // appears.
    m_nextPage->setVisible(hasNext);
    m_finished->setVisible(!hasNext);
}

void PrompterMainArea::refreshPicker()
{
    if (!m_content)
        return;
    // A row a page: built when the picker is shown, not with every window
    // that might show it.
    if (m_page != Page::picker) {
        // The flag stands for any number of missed changes: however many arrive while another
        // panel is in front, the next opening builds the rows once.
        m_pickerStale = true;
        return;
    }
    m_pickerStale = false;
    const bool notch = m_style == Style::notch;
    // Created without a parent; the scroll area becomes its owner in setWidget() below.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(notch ? 12 : 16, 6, notch ? 12 : 16, notch ? 8 : 12);
    column->setSpacing(6);
    // Cleared before the old body is deleted further down, so the list does not keep pointers to
    // rows that are gone.
    m_pickerRows.clear();
    const QList<PrompterPageEnd::PickerRow> rows = m_pageEnd->pickerRows();
    QString widest;
    for (const PrompterPageEnd::PickerRow &row : rows) {
        const QString number = QString::number(row.index + 1);
        // Only the length of the longest number matters below. With 12 pages it becomes "10",
        // which "11" and "12" do not replace; with no pages it stays empty and the column falls
        // back to its least width.
        if (number.size() > widest.size())
            widest = number;
    }
    // Where the monospace font falls back to a proportional one its digits
    // differ in width: the widest digit stands for each.
    int numberWidth = 0;
    // For two-digit numbers this measures "00", "11" and so on up to "99" and keeps the widest, so
    // that any page number fits whatever its digits are.
    for (char digit = '0'; digit <= '9'; ++digit)
        numberWidth = std::max(numberWidth, PickerRow::numberWidth(notch, QString(widest.size(), QLatin1Char(digit))));
    for (const PrompterPageEnd::PickerRow &row : rows) {
        auto *button = new PickerRow(row.index, row.preview, row.current, notch, numberWidth, body);
        // Copied for the click handler, because the row belongs to a list that ends with this
        // function.
        const int index = row.index;
        connect(button, &QAbstractButton::clicked, this, [this, index] { m_pageEnd->choosePage(index); });
        column->addWidget(button);
        m_pickerRows.append(button);
    }
    auto *hint = plainLabel(QStringLiteral("Нажмите на страницу, чтобы перейти"), systemFont(notch ? 10 : 11), white(0.3),
                            body);
    hint->setContentsMargins(0, 4, 0, 0);
    column->addWidget(hint);
    // Takes the spare height, so a short list stays at the top instead of spreading out.
    column->addStretch(1);
    body->setAttribute(Qt::WA_TranslucentBackground);
    m_pickerScroll->setWidget(body); // deletes the previous body
    body->setAutoFillBackground(false); // (which setWidget() turns on)
    m_pickerBody = body;
}

void PrompterMainArea::showEvent(QShowEvent *event)
{
    // Qt also sends this event to a child when the window around it is shown, so m_pageEnd learns
    // of it without the window having to pass it on.
    QWidget::showEvent(event);
    m_pageEnd->setShown(true);
}

void PrompterMainArea::hideEvent(QHideEvent *event)
{
    // The counterpart of showEvent(): hiding the window around this widget also ends the shown
    // state.
    QWidget::hideEvent(event);
    m_pageEnd->setShown(false);
}
