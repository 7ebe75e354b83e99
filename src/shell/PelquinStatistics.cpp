/*
 * Lays the statistics page out once, in the constructor, and afterwards refills the same widgets.
 * refresh() has the model compute a period from the activity's visible sessions, then copies it
 * into the tiles, the chart and the history rows; it runs on session and user changes and when the
 * period changes. The refresh button and the notes have their own update methods, driven by the
 * synchronisation signals and the user change. The build methods also register labels and symbols
 * in lists that applyColours() walks, so building must come before the first colouring, refresh
 * and update calls.
 */
#include "shell/PelquinStatistics.h"

#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"
#include "shell/PelquinFormParts.h"
#include "shell/PelquinSessionRow.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSegmentedControl.h"
#include "style/PelquinSymbols.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace M = PelquinStatisticsModel;

namespace {

// Fixed height of the stack that holds both the chart and the invitation, so switching between
// them does not move the notes and history below.
constexpr int chartHeight = 215;

// The font of a widget at another pixel size and weight, for measuring and
// for the chart's axes.
QFont pixelFont(const QFont &base, int pixelSize, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Everything here is shown as it stands, never as markup.
QLabel *textLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    setPixelFont(label, pixelSize, weight);
    return label;
}

// A tile's value: one line that gives up to 30 % of its size before it is
// cut, so a long number still fits a narrow tile.
class FittingLabel : public QLabel
{
public:
    FittingLabel(int pixelSize, QWidget *parent) : QLabel(parent), m_size(pixelSize)
    {
        setTextFormat(Qt::PlainText);
        setPixelFont(this, m_size, QFont::DemiBold);
        // With this minimum and the Ignored policy below, the text's own width puts no demand on
        // the layout. The tile decides the width and fit() adapts the text to it; otherwise a long
        // number would widen its tile at the expense of the others.
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Measured while the font still has its full size. The height stays put when fit() shrinks
        // the text, so the captions of the four tiles remain on one level.
        setFixedHeight(fontMetrics().height());
    }

    void setValue(const QString &value)
    {
        // The text has to be in place before fit(), which measures text() against the present
        // width.
        setText(value);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        // Rounded up so the text never loses more than 30 %: for the tiles' 27 pixels, 27 * 0.7 =
        // 18.9 gives a floor of 19. Text still too wide at the floor is cut.
        const int smallest = static_cast<int>(std::ceil(m_size * 0.7));
        // Starts from the full size on each call, not from the present one, so the text grows back
        // when the tile widens or the value gets shorter.
        int size = m_size;
        while (size > smallest
               && QFontMetrics(pixelFont(font(), size, QFont::DemiBold)).horizontalAdvance(text()) > width())
            --size;
        // The font is touched only when its size really changes, which spares most resizes a new
        // font and the layout work that follows it.
        if (font().pixelSize() != size)
            setPixelFont(this, size, QFont::DemiBold);
    }

    int m_size;
};

} // namespace

// The activity and the account are held by reference and must outlive the page. The period is set
// in the initialiser list because buildHeader() reads it to preselect the picker's segment.
PelquinStatistics::PelquinStatistics(PelquinActivity &activity, PelquinAccount &account,
                                     std::function<void()> onStart, QWidget *parent)
    : QWidget(parent)
    , m_activity(activity)
    , m_account(account)
    , m_onStart(std::move(onStart))
    , m_days(M::shortPeriod)
{
    setObjectName(QStringLiteral("statisticsPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // Keeps the content together at the top when the page is taller than it needs; without it the
    // spare height would be spread between the sections.
    column->setAlignment(Qt::AlignTop);

    buildHeader(column);
    buildTiles(column);
    buildChartCard(column);
    buildNotes(column);

    m_historyHeading = textLabel(QStringLiteral("История выступлений"), 16, QFont::DemiBold, this);
    m_historyHeading->setObjectName(QStringLiteral("historyHeading"));
    column->addWidget(m_historyHeading);
    m_history = new QWidget(this);
    m_history->setObjectName(QStringLiteral("history"));
    // Holds nothing but the session rows, which is why refresh() can empty it completely. The
    // heading stands outside it and survives.
    m_historyLayout = new QVBoxLayout(m_history);
    m_historyLayout->setContentsMargins(0, 0, 0, 0);
    m_historyLayout->setSpacing(24);
    column->addWidget(m_history);

    connect(&m_activity, &PelquinActivity::sessionsChanged, this, &PelquinStatistics::refresh);
    connect(&m_activity, &PelquinActivity::isSyncingChanged, this, &PelquinStatistics::updateActions);
    connect(&m_activity, &PelquinActivity::syncMessageChanged, this, &PelquinStatistics::updateNotes);
    connect(&m_account, &PelquinAccount::userChanged, this, [this] {
        // Whose runs are shown follows the signed-in user.
        refresh();
        updateActions();
        updateNotes();
    });

    // The signals report later changes only, so the present state is drawn here once by hand.
    applyColours();
    refresh();
    updateActions();
    updateNotes();
}

void PelquinStatistics::buildHeader(QVBoxLayout *column)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);

    auto *picker = new PelquinSegmentedControl({QStringLiteral("7 дней"), QStringLiteral("30 дней")}, this);
    picker->setObjectName(QStringLiteral("periodPicker"));
    picker->setAccessibleName(QStringLiteral("Период статистики"));
    picker->setFixedWidth(170);
    picker->setCurrent(m_days == M::shortPeriod ? 0 : 1);
    // The choice goes through setDays(), the same path as a call from code, so picker, period and
    // contents cannot drift apart.
    connect(picker, &PelquinSegmentedControl::chosen, this,
            [this](int index) { setDays(index == 0 ? M::shortPeriod : M::longPeriod); });
    m_periodPicker = picker;
    row->addWidget(picker);
    row->addStretch(1);

    auto *refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setText(QStringLiteral("Обновить"));
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    setPixelFont(refresh, 13, QFont::Normal);
    refresh->setIconSize(QSize(14, 14));
    // The synchronisation publishes its own progress and outcome; the page
    // redraws from those, so nothing waits for it here.
    connect(refresh, &QToolButton::clicked, this, [this] { m_activity.sync(); });
    m_refreshButton = refresh;
    row->addWidget(refresh);

    column->addLayout(row);
}

void PelquinStatistics::buildTiles(QVBoxLayout *column)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(28);
    // The order is a contract with statisticsTiles(): refresh() pairs labels and values by index,
    // so moving a name here without moving its tile there would put a value under the wrong object
    // name.
    static const char *const names[] = {"sessionsTile", "practiceTimeTile", "wordsTile", "wordsPerMinuteTile"};
    for (const char *name : names) {
        auto *tile = new QWidget(this);
        tile->setObjectName(QLatin1String(name));
        auto *stack = new QVBoxLayout(tile);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(7);
        auto *value = new FittingLabel(27, tile);
        value->setObjectName(QStringLiteral("tileValue"));
        auto *caption = textLabel(QString(), 11, QFont::Normal, tile);
        caption->setObjectName(QStringLiteral("tileCaption"));
        caption->setWordWrap(true);
        stack->addWidget(value);
        stack->addWidget(caption);
        stack->addStretch(1);
        m_tileValues.append(value);
        m_tileCaptions.append(caption);
        // Captions are registered for the secondary colour; the value labels are not and keep the
        // ordinary text colour.
        m_secondaryLabels.append(caption);
        row->addWidget(tile, 1);
    }
    column->addLayout(row);
}

void PelquinStatistics::buildChartCard(QVBoxLayout *column)
{
    // The rounded, faintly filled panel the chart stands on.
    auto *card = new ShellCard(this);
    card->setObjectName(QStringLiteral("chartCard"));
    auto *stack = new QVBoxLayout(card);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    stack->addWidget(textLabel(QStringLiteral("Практика по дням"), 16, QFont::DemiBold, card));

    // Two pages, the chart and the invitation. refresh() picks one by whether the period has any
    // sessions.
    m_chartStack = new QStackedWidget(card);
    m_chartStack->setFixedHeight(chartHeight);

    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    // Room on the right for half of the last date, which stands under the
    // last bar at the plot's edge.
    chart->setMargins(QMargins(0, 0, 24, 0));
    chart->setBackgroundRoundness(0);
    chart->setLocale(M::locale());
    chart->setLocalizeNumbers(true);
    m_chartView = new QChartView(chart, m_chartStack);
    m_chartView->setObjectName(QStringLiteral("statisticsChart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setFrameShape(QFrame::NoFrame);
    m_chartView->setStyleSheet(QStringLiteral("background: transparent"));
    m_chartView->setAttribute(Qt::WA_TranslucentBackground);
    m_chartStack->addWidget(m_chartView);

    m_emptyState = new QWidget(m_chartStack);
    m_emptyState->setObjectName(QStringLiteral("emptyPeriod"));
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(12);
    empty->addStretch(1);
    auto *symbol = new QLabel(m_emptyState);
    symbol->setAlignment(Qt::AlignCenter);
    // The label is still blank at this point. applyColours() draws the pixmap, reading the size
    // from the symbolSize property; a label registered without that property would be asked for a
    // pixmap of size 0.
    m_symbols.append({symbol, QStringLiteral("chart.bar")});
    symbol->setProperty("symbolSize", 30);
    empty->addWidget(symbol);
    auto *invitation = textLabel(QStringLiteral("Здесь будет ваш прогресс"), 16, QFont::Medium, m_emptyState);
    invitation->setAlignment(Qt::AlignCenter);
    empty->addWidget(invitation);
    auto *explanation = textLabel(
        QStringLiteral("Начните показ текста. Мы запишем время,\nколичество слов и темп прокрутки."), 12,
        QFont::Normal, m_emptyState);
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setWordWrap(true);
    m_secondaryLabels.append(explanation);
    empty->addWidget(explanation);
    empty->addSpacing(4);
    auto *start = new PelquinPrimaryButton(QStringLiteral("Попробовать суфлёр"), m_emptyState);
    start->setObjectName(QStringLiteral("tryPrompterButton"));
    connect(start, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so a page made without a start action simply
        // does nothing on a click.
        if (m_onStart)
            m_onStart();
    });
    empty->addWidget(start, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_chartStack->addWidget(m_emptyState);

    stack->addWidget(m_chartStack);
    column->addWidget(card);
}

void PelquinStatistics::buildNotes(QVBoxLayout *column)
{
    auto *pace = textLabel(
        QStringLiteral("Темп рассчитывается по продвижению текста. Время на паузе не учитывается."), 11,
        QFont::Normal, this);
    pace->setObjectName(QStringLiteral("paceNote"));
    pace->setWordWrap(true);
    m_secondaryLabels.append(pace);
    column->addWidget(pace);

    // Builds a symbol beside a wrapping text and registers both for recolouring. A caller that
    // will change the text passes a label pointer to receive it; the storage note has a fixed text
    // and passes nullptr. Capturing by reference works because the lambda is not kept beyond this
    // method.
    const auto noteRow = [&](const QString &symbolName, const QString &text, const char *name, QLabel **label) {
        auto *row = new QWidget(this);
        row->setObjectName(QLatin1String(name));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto *symbol = new QLabel(row);
        symbol->setProperty("symbolSize", 13);
        symbol->setFixedSize(16, 16);
        m_symbols.append({symbol, symbolName});
        layout->addWidget(symbol, 0, Qt::AlignTop);
        auto *note = textLabel(text, 12, QFont::Normal, row);
        note->setWordWrap(true);
        m_secondaryLabels.append(note);
        layout->addWidget(note, 1);
        if (label)
            *label = note;
        column->addWidget(row);
        return row;
    };
    // Starts without text. updateNotes() fills it in and shows the row while there is a message.
    m_syncRow = noteRow(QStringLiteral("wifi.slash"), QString(), "syncNote", &m_syncMessage);
    m_syncMessage->setObjectName(QStringLiteral("syncMessage"));
    m_localRow = noteRow(QStringLiteral("desktopcomputer"),
                         QStringLiteral("Сейчас статистика хранится на этом компьютере. Войдите для синхронизации "
                                        "новых выступлений."),
                         "localNote", nullptr);
}

void PelquinStatistics::setDays(int days)
{
    if (days != M::shortPeriod && days != M::longPeriod)
        return;
    // Done before the comparison below, so the picker is put right even when the period itself
    // stays the same and nothing is redrawn.
    m_periodPicker->setCurrent(days == M::shortPeriod ? 0 : 1);
    if (days == m_days)
        return;
    m_days = days;
    refresh();
}

void PelquinStatistics::refresh()
{
    // One reading of the clock serves the whole period, so the tiles, bars and history agree even
    // if midnight passes during the redraw. Bar heights come from the activity's minutes for a
    // day, whereas tiles and history come from the session list.
    const M::Period period = M::period(m_days, QDateTime::currentDateTime(), m_activity.visibleSessions(),
                                       [this](const QDate &day) { return m_activity.minutes(day); });

    for (int i = 0; i < m_tileValues.size() && i < period.tiles.size(); ++i) {
        // FittingLabel has no Q_OBJECT, so qobject_cast is not available. The static cast holds
        // because buildTiles() puts nothing but FittingLabels into m_tileValues; calling setText()
        // on the base class instead would skip the fitting.
        static_cast<FittingLabel *>(m_tileValues[i])->setValue(period.tiles[i].value);
        m_tileCaptions[i]->setText(period.tiles[i].caption);
    }

    // The sessions decide, not the bar heights: a period whose runs add up to almost no minutes
    // still shows its chart. While the invitation is up the old series stay in the hidden chart,
    // and updateChart() clears them before it is shown again.
    if (period.sessions.isEmpty()) {
        m_chartStack->setCurrentWidget(m_emptyState);
    } else {
        updateChart(period);
        m_chartStack->setCurrentWidget(m_chartView);
    }

    // The rows are made afresh: a row is a copy of its run, not a view of it.
    setUpdatesEnabled(false);
    // takeAt() hands over the layout item but leaves its widget alone, so both are deleted, the
    // widget first because it is reached through the item. The loop ends when takeAt() returns
    // null.
    while (QLayoutItem *item = m_historyLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const PelquinSession &session : period.history)
        m_historyLayout->addWidget(new PelquinSessionRow(session, m_history));
    m_historyHeading->setVisible(!period.history.isEmpty());
    m_history->setVisible(!period.history.isEmpty());
    setUpdatesEnabled(true);
}

// Rebuilds series and axes from nothing on each call, with colours read from the current palette.
// That is also how the chart follows a palette change.
void PelquinStatistics::updateChart(const M::Period &period)
{
    QChart *chart = m_chartView->chart();
    // The two removals differ in ownership: removeAllSeries() deletes the series, while
    // removeAxis() gives the axis back to the caller, who must delete it or leak two axes per
    // redraw.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }

    auto *set = new QBarSet(QStringLiteral("Минуты"));
    double highest = 0;
    // A bar's position is its index in the set, so the values go in in the model's order, oldest
    // day first. The day axis below relies on the same indices.
    for (const M::DayBar &bar : period.bars) {
        *set << bar.minutes;
        highest = std::max(highest, bar.minutes);
    }
    const QColor link = PelquinPalette::link(palette());
    set->setColor(link);
    set->setBorderColor(link);
    auto *series = new QBarSeries;
    series->setName(QStringLiteral("Минуты"));
    series->append(set);
    series->setBarWidth(0.6);
    chart->addSeries(series);

    const QColor secondary = PelquinPalette::secondary(palette());
    const QColor line = PelquinPalette::line(palette());
    const QFont labels = pixelFont(font(), 11, QFont::Normal);

    // Bars stand at 0, 1, …; the day axis writes a date only under the bars
    // the model marks, so 30 days do not crowd the axis.
    auto *days = new QCategoryAxis;
    days->setObjectName(QStringLiteral("dayAxis"));
    days->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // A category is placed at its end value, here the bar's index, so the date lands under the
    // middle of its bar. QCategoryAxis wants rising values and distinct labels; the rising index
    // and the distinct dates of a period this short give both.
    for (int i = 0; i < period.bars.size(); ++i)
        if (period.bars[i].labelled)
            days->append(period.bars[i].label, i);
    // Half a step of room on either side keeps the outer bars whole: seven bars at 0 to 6 get the
    // range -0.5 to 6.5.
    days->setRange(-0.5, period.bars.size() - 0.5);
    days->setGridLineVisible(false);
    days->setLabelsFont(labels);
    days->setLabelsColor(secondary);
    days->setLinePenColor(line);
    // The axis must belong to the chart before the series is attached to it, and the series was
    // added further up for the same reason. The chart owns the axis from here on.
    chart->addAxis(days, Qt::AlignBottom);
    series->attachAxis(days);

    auto *minutes = new QValueAxis;
    minutes->setObjectName(QStringLiteral("minutesAxis"));
    minutes->setTitleText(QStringLiteral("Минуты"));
    minutes->setTitleFont(labels);
    minutes->setTitleBrush(secondary);
    minutes->setLabelsFont(labels);
    minutes->setLabelsColor(secondary);
    minutes->setGridLineColor(line);
    minutes->setLinePenColor(line);
    // With no minutes on any day the top is 1, since a range from 0 to 0 would have no height to
    // draw.
    minutes->setRange(0, highest > 0 ? highest : 1);
    // Can move the top of the range and the number of ticks, so the step is worked out after it,
    // not from highest.
    minutes->applyNiceNumbers();
    // Whole minutes unless the marks fall between them.
    const double step = (minutes->max() - minutes->min()) / std::max(1, minutes->tickCount() - 1);
    const int decimals = step >= 1 && std::fabs(step - std::round(step)) < 1e-9 ? 0 : step >= 0.1 ? 1 : 2;
    minutes->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
    chart->addAxis(minutes, Qt::AlignLeft);
    series->attachAxis(minutes);
}

void PelquinStatistics::updateActions()
{
    // Needs both a signed-in user and no synchronisation under way, which is why the change
    // signals of both lead here.
    m_refreshButton->setEnabled(!m_activity.isSyncing() && m_account.user().has_value());
}

void PelquinStatistics::updateNotes()
{
    // The row follows whether a message exists, not whether it has text. The storage note is
    // independent of it: it shows while nobody is signed in, so both notes can be visible
    // together.
    const std::optional<QString> &message = m_activity.syncMessage();
    m_syncMessage->setText(message.value_or(QString()));
    m_syncRow->setVisible(message.has_value());
    m_localRow->setVisible(!m_account.user().has_value());
}

void PelquinStatistics::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The button is null until buildHeader() has run, so a palette change arriving earlier is
    // passed over; the constructor colours the page itself. With the invitation showing there is
    // no chart to repaint, and the next updateChart() reads the new palette anyway.
    if (event->type() == QEvent::PaletteChange && m_refreshButton) {
        applyColours();
        if (m_chartStack->currentWidget() == m_chartView)
            refresh();
    }
}

// Colours are copied into labels, pixmaps and the button's palette, so they do not follow a
// palette change by themselves; this has to be run again each time.
void PelquinStatistics::applyColours()
{
    const QColor secondary = PelquinPalette::secondary(palette());
    for (QLabel *label : std::as_const(m_secondaryLabels))
        setTextColour(label, secondary);
    for (const auto &[label, name] : std::as_const(m_symbols)) {
        const int size = label->property("symbolSize").toInt();
        label->setPixmap(PelquinSymbols::icon(name, secondary, size, PelquinSymbols::Style::Editor).pixmap(size, size));
    }

    // A borderless button reads as a link; disabled it greys out.
    QPalette buttonPalette = m_refreshButton->palette();
    const QColor link = PelquinPalette::link(palette());
    // Both groups are set so the link colour does not change when the window loses focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        buttonPalette.setColor(group, QPalette::ButtonText, link);
        buttonPalette.setColor(group, QPalette::WindowText, link);
    }
    buttonPalette.setColor(QPalette::Disabled, QPalette::ButtonText, secondary);
    buttonPalette.setColor(QPalette::Disabled, QPalette::WindowText, secondary);
    m_refreshButton->setPalette(buttonPalette);
    // The pixmaps are twice the 14 pixel icon size, which leaves detail for dense screens. The
    // disabled one is supplied explicitly; otherwise Qt would derive a greyed picture from the
    // normal one, which need not match the secondary text colour.
    QIcon icon;
    icon.addPixmap(PelquinSymbols::icon(QStringLiteral("arrow.clockwise"), link, 14, PelquinSymbols::Style::Editor)
                       .pixmap(QSize(28, 28)),
                   QIcon::Normal);
    icon.addPixmap(PelquinSymbols::icon(QStringLiteral("arrow.clockwise"), secondary, 14,
                                        PelquinSymbols::Style::Editor)
                       .pixmap(QSize(28, 28)),
                   QIcon::Disabled);
    m_refreshButton->setIcon(icon);
}
