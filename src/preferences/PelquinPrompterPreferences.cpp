/*
 * Builds the prompter's preferences page: a header, a row of tabs, one scrolling section and a
 * live preview beside it. Controls read and write NotchSettings through small functions, and a
 * change comes back through settingsChanged(). That either runs the refreshers of the rows on
 * screen or, when structure() shows that other rows are needed, schedules a rebuild.
 * rebuildSection() replaces the whole section and keeps scroll place and focus. Rebuilds asked for
 * by a change wait for the event loop, because the control that caused them may still be handling
 * its click.
 */
#include "preferences/PelquinPrompterPreferences.h"

#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"
#include "platform/SpeechModelLocales.h"
#include "preferences/PelquinPreferencesRows.h"
#include "preferences/PelquinPreferencesValues.h"
#include "preferences/PelquinSettingControls.h"
#include "preferences/PelquinSettingsPreview.h"
#include "preferences/PreferencesLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinMenu.h"
#include "style/PelquinPalette.h"
#include "service/PrompterSession.h"
#include "service/QuorbellService.h"
#include "settings/SettingsView.h"
#include "speechsettings/GuidanceTestSheet.h"
#include "speechsettings/LocalModelSettingsSection.h"
#include "speechsettings/ModelManagerSheet.h"
#include "style/PelquinSymbols.h"
#include "style/WheelGuard.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {
Q_LOGGING_CATEGORY(lcPreferencesPage, "pelquin.PreferencesPage")
} // namespace

using namespace PelquinPreferencesRows;

namespace {

// The limit includes both side margins, so the content is at most 1120 - 2 * 32 = 1056 wide.
constexpr int kMaxPageWidth = 1120;
constexpr int kMargin = 32;

// The colour is copied into the widget's palette and does not follow a switch between light and
// dark; changeEvent() has to call this again for the widgets that stay.
void setBackground(QWidget *widget, const QColor &colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// One tab of the section row: the symbol and the title over a 2 pt bar.
class SectionTab : public QAbstractButton
{
public:
    // current is asked at paint time, so the tab keeps no copy of the chosen section. Whoever
    // changes the section must call update(), as refreshTabs() does.
    SectionTab(PelquinPreferencesSection section, std::function<bool()> current, QWidget *parent)
        : QAbstractButton(parent), m_section(section), m_current(std::move(current))
    {
        setText(PelquinPreferencesSections::title(section));
        setAccessibleName(text());
        setObjectName(QStringLiteral("tab_") + PelquinPreferencesSections::rawValue(section));
        // Checkable so that the checked state can be set for the chosen tab; the drawing itself
        // goes by m_current().
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // 20 for the title line, 12 of space and 2 for the bar: 34, the height both size hints
        // report.
        setFixedHeight(20 + 12 + 2);
    }

    QSize sizeHint() const override { return {120, 34}; }
    QSize minimumSizeHint() const override { return {40, 34}; }

protected:
    // The icon and title are measured first and then centred as one group, while the bar at the
    // bottom spans the full width. Colours are fetched on each paint, so a tab follows light and
    // dark without being rebuilt.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool current = m_current();
        const QColor colour = current ? PelquinPalette::link() : PelquinPalette::secondary();
        QFont f = PreferencesLook::font(12, current ? QFont::DemiBold : QFont::Medium);
        const QString symbol = PelquinPreferencesSections::symbol(m_section);
        // 13 for the icon and 6 for the gap. A symbol that cannot be drawn takes no room, and the
        // title is then centred alone.
        const int iconWidth = PreferencesLook::hasSymbol(symbol) ? 13 + 6 : 0;
        // Leaves 4 in all as air at the sides. A tab 100 wide with an icon has 100 - 19 - 4 = 77
        // for its title.
        const int available = width() - iconWidth - 4;
        // Shrink to 90 % before the title is cut.
        if (QFontMetrics(f).horizontalAdvance(text()) > available)
            f.setPixelSize(qMax(1, qRound(12 * 0.9)));
        // Measured after the possible shrink from 12 to 11 pixels (12 * 0.9 = 10.8, rounded). A
        // title still too wide at that size ends in an ellipsis.
        const QFontMetrics metrics(f);
        const QString title = metrics.elidedText(text(), Qt::ElideRight, available);
        const int rowWidth = iconWidth + metrics.horizontalAdvance(title);
        const double x = (width() - rowWidth) / 2.0;
        if (iconWidth > 0)
            PreferencesLook::drawSymbol(painter, symbol, QRectF(x, 3, 13, 13), colour);
        painter.setFont(f);
        painter.setPen(colour);
        painter.drawText(QRectF(x + iconWidth, 0, rowWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, title);
        painter.fillRect(QRectF(0, height() - 2, width(), 2), current ? PelquinPalette::accent() : PelquinPalette::line());
        if (hasFocus()) {
            painter.setPen(QPen(PelquinPalette::accent(), 1, Qt::DotLine));
            painter.drawRect(QRectF(x - 3, 0.5, rowWidth + 6, 20));
        }
    }

private:
    PelquinPreferencesSection m_section;
    std::function<bool()> m_current;
};

// A frameless button that reads as a link in the secondary colour, with a
// dotted underline in the accent under the focus.
QPushButton *flatLink(const QString &title, const QString &name, double size, bool alignLeft)
{
    // Has no parent yet: the caller must put it in a layout, which then takes it over.
    auto *button = new QPushButton(title);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFont(PreferencesLook::font(size, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    // The colours are written into the style sheet as text and stay those of the moment of
    // building. The buttons made here live in the header and the section, both of which are made
    // again when the appearance changes.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 2px;%3 }"
                                         "QPushButton:focus { border-bottom: 1px dotted %2; }")
                              .arg(PelquinPalette::css(PelquinPalette::secondary()), PelquinPalette::accent().name(),
                                   alignLeft ? QStringLiteral(" text-align: left;") : QString()));
    return button;
}

// The engine's raw value serves as its name in the debug log; no label on the page uses it.
QString engineTitle(SpeechEngine engine) { return rawValue(engine); }

} // namespace

// With empty Dependencies the page runs on the shared settings and service, the real microphones
// and the installed languages.
PelquinPrompterPreferences::PelquinPrompterPreferences(PelquinPreferencesNavigation &navigation,
                                                       std::function<void()> onBack, QWidget *parent)
    : PelquinPrompterPreferences(navigation, std::move(onBack), Dependencies{}, parent)
{}

// Each dependency that is not given falls back to the shared or real one. An empty language list
// counts as not given. The settings, service and navigation are used by reference, and the rows
// capture the settings' address, so all three must outlive the page.
PelquinPrompterPreferences::PelquinPrompterPreferences(PelquinPreferencesNavigation &navigation,
                                                       std::function<void()> onBack, Dependencies dependencies,
                                                       QWidget *parent)
    : QWidget(parent), m_navigation(navigation), m_onBack(std::move(onBack)),
      m_settings(dependencies.settings ? *dependencies.settings : NotchSettings::shared()),
      m_service(dependencies.service ? *dependencies.service : QuorbellService::shared()),
      m_readMicrophones(dependencies.microphones ? std::move(dependencies.microphones)
                                                 : std::function<QList<AudioInputDevice>()>(
                                                       [] { return AudioInputDevice::allInputDevices(); })),
      m_languages(dependencies.languages.isEmpty() ? PelquinPreferencesValues::languages()
                                                   : std::move(dependencies.languages)),
      m_modelLibrary(std::move(dependencies.modelLibrary)),
      m_guidanceDependencies(std::move(dependencies.guidance)),
      m_localIPAddress(std::move(dependencies.localIPAddress))
{
    installPreferencesAccessibility();
    setObjectName(QStringLiteral("prompterPreferences"));
    // Must be set before setBackground(): setPalette() sends a palette change to this widget, and
    // changeEvent() would go on to use m_scroll and m_header, which do not exist yet, if the
    // stored appearance differed from the current one.
    m_builtDark = PelquinPalette::isDark();
    setBackground(this, PelquinPalette::canvas());

    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("preferencesBlock"));
    // The block has the only stretch in the row, so it grows first, up to its maximum. The spacers
    // then share the rest: in a window 1400 wide each side gets (1400 - 1120) / 2 = 140.
    block->setMaximumWidth(kMaxPageWidth);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(0);
    outer->addWidget(block, 1);
    outer->addStretch(0);

    auto *page = new QVBoxLayout(block);
    page->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    page->setSpacing(22);
    // Kept in a member because changeEvent() swaps this widget for a new one in the same layout.
    m_header = buildHeader();
    page->addWidget(m_header);
    page->addWidget(buildTabs());

    m_contentArea = new QWidget(block);
    auto *row = new QHBoxLayout(m_contentArea);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(28);
    m_scroll = new QScrollArea(m_contentArea);
    m_scroll->setObjectName(QStringLiteral("preferencesScroll"));
    // The content follows the width of the viewport, which is what allows the horizontal scroll
    // bar to be off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself from being a stop between the tabs and the controls.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackground(m_scroll->viewport(), PelquinPalette::canvas());
    row->addWidget(m_scroll, 1);
    m_preview = new PelquinSettingsPreview(m_settings, m_contentArea);
    m_preview->setObjectName(QStringLiteral("settingsPreview"));
    row->addWidget(m_preview, 0, Qt::AlignTop);
    // A starting width for the widest page; resizeEvent() sets the real one.
    m_preview->setFixedWidth(previewWidth(kMaxPageWidth - 2 * kMargin));
    page->addWidget(m_contentArea, 1);

    // Every setting the sections show: rows come and go with some of them,
    // the controls re-read the others.
    PreferencesLook::observeEverySetting(m_settings, this, "settingsChanged()");
    // The confirmation of a reset belongs to the section it was made in, so it is dropped here,
    // before the rebuild creates a new note. The tabs repaint at once while the content follows
    // from the event loop.
    connect(&m_navigation, &PelquinPreferencesNavigation::sectionChanged, this, [this] {
        m_resetMessage = false;
        refreshTabs();
        qCDebug(lcPreferencesPage).noquote() << "Preferences section:"
                                         << PelquinPreferencesSections::rawValue(m_navigation.section());
        scheduleRebuild();
    });
    // Goes straight to a rebuild, because a different connection means a different details view.
    connect(&m_navigation, &PelquinPreferencesNavigation::connectionChanged, this, &PelquinPrompterPreferences::scheduleRebuild);
    // These signals change no setting. They matter to the button that tests recognition, whose
    // refresher asks whether a prompter is showing or a director's text is being read.
    connect(&m_service, &QuorbellService::sessionStarted, this, &PelquinPrompterPreferences::settingsChanged);
    connect(&m_service, &QuorbellService::sessionEnded, this, &PelquinPrompterPreferences::settingsChanged);
    connect(&m_service, &QuorbellService::directorIsReadingChanged, this, &PelquinPrompterPreferences::settingsChanged);

    // Read before the first build, since the voice section fills its select from this list. That
    // build is direct and not scheduled, so the page has content as soon as it is constructed.
    m_microphones = m_readMicrophones();
    rebuildSection();
    refreshTabs();
}

// The sheet is a child and would otherwise be deleted by the QWidget destructor, after the members
// of this class are gone. Its destroyed signal runs a lambda that resets m_guidanceEngine, so it
// has to go while that member still exists.
PelquinPrompterPreferences::~PelquinPrompterPreferences()
{
    if (m_guidanceSheet)
        delete m_guidanceSheet.data();
}

// Asked from the service at each use and not stored. The result can be null, and callers check it
// or pass it on to code that does.
NotchOverlayController *PelquinPrompterPreferences::overlay() const { return m_service.overlayController(); }

// 39 % of the content, held within 270 to 340. A content width of 1056 gives 411 and is cut to
// 340; 736 gives 287; 636 gives 248 and is raised to 270.
int PelquinPrompterPreferences::previewWidth(int contentWidth)
{
    return qMax(270, qMin(340, int(0.39 * contentWidth)));
}

// The system entry has the empty id, so an empty storedUID matches it. A stored device that is not
// plugged in gets an entry of its own at the end, so that the select can show the stored choice
// instead of appearing to have another one.
QList<PelquinSettingChoice> PelquinPrompterPreferences::microphoneChoices(const QList<AudioInputDevice> &devices,
                                                                          const QString &storedUID)
{
    QList<PelquinSettingChoice> choices{{QString(), QStringLiteral("Как в системе")}};
    for (const AudioInputDevice &device : devices)
        choices.append({device.uid, device.name});
    const bool known = std::any_of(choices.begin(), choices.end(),
                                   [&](const PelquinSettingChoice &choice) { return choice.id == storedUID; });
    if (!known)
        choices.append({storedUID, QStringLiteral("Ранее выбранный микрофон недоступен")});
    return choices;
}

// The list starts with id 0 for the main screen, followed by the screens present now. Ids are
// decimal text, the form parseScreenID() reads back. A screen that reports no model is listed by
// its name.
QList<PelquinSettingChoice> PelquinPrompterPreferences::screenChoices()
{
    QList<PelquinSettingChoice> choices{{QStringLiteral("0"), QStringLiteral("Основной экран")}};
    for (QScreen *screen : QGuiApplication::screens()) {
        const QString title = screen->model().isEmpty() ? screen->name() : screen->model();
        choices.append({QString::number(ScreenGeometry::displayID(screen)), title});
    }
    return choices;
}

// --- page frame ---

QWidget *PelquinPrompterPreferences::buildHeader()
{
    // Built without a parent and with its colours fixed in pixmaps, labels and style sheets. That
    // is why it is called again, not updated, when light and dark change.
    auto *header = new QWidget;
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto *top = new QHBoxLayout;
    QPushButton *back = flatLink(QStringLiteral("Настройки"), QStringLiteral("preferencesBack"), 12, true);
    back->setIcon(PreferencesLook::symbolIcon(QStringLiteral("chevron.left"), PelquinPalette::secondary(), 12));
    // onBack may be empty; the button then does nothing.
    connect(back, &QPushButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    top->addWidget(back);
    top->addStretch(1);
    auto *badgeIcon = new QLabel;
    badgeIcon->setPixmap(PreferencesLook::symbolIcon(QStringLiteral("checkmark"), PelquinPalette::secondary(), 11)
                             .pixmap(11, 11));
    top->addWidget(badgeIcon);
    top->addWidget(PreferencesLook::label(QStringLiteral("Сохраняется автоматически"), 11, QFont::Normal,
                                          PelquinPalette::secondary()));
    column->addLayout(top);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    QLabel *title = PreferencesLook::label(QStringLiteral("Параметры суфлёра"), 25, QFont::DemiBold);
    QFont titleFont = title->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    title->setFont(titleFont);
    title->setObjectName(QStringLiteral("preferencesTitle"));
    titles->addWidget(title);
    titles->addWidget(PreferencesLook::label(QStringLiteral("Настройте текст, голос и вид окна под себя."), 13,
                                             QFont::Normal, PelquinPalette::secondary(), true));
    column->addLayout(titles);
    return header;
}

QWidget *PelquinPrompterPreferences::buildTabs()
{
    auto *tabs = new QWidget;
    auto *row = new QHBoxLayout(tabs);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // m_tabs receives the tabs in the order of allCases(), and refreshTabs() and showEvent() rely
    // on equal indexes in both. The list is only appended to, so this must run once.
    for (PelquinPreferencesSection section : PelquinPreferencesSections::allCases()) {
        auto *tab = new SectionTab(section, [this, section] { return m_navigation.section() == section; }, tabs);
        connect(tab, &QAbstractButton::clicked, this, [this, section] {
            m_navigation.setSection(section);
            // A click on a checkable button toggles it, so a click on the chosen tab would leave
            // it unchecked. Setting the states again here repairs that even if the section did not
            // change and no signal came.
            refreshTabs();
        });
        m_tabs.append(tab);
        row->addWidget(tab, 1);
    }
    return tabs;
}

void PelquinPrompterPreferences::refreshTabs()
{
    const QList<PelquinPreferencesSection> sections = PelquinPreferencesSections::allCases();
    for (int i = 0; i < m_tabs.size(); ++i) {
        m_tabs[i]->setChecked(sections.at(i) == m_navigation.section());
        // setChecked() repaints just when the checked state changes, but the drawing depends on
        // the navigation's section, so a repaint is asked for in any case.
        m_tabs[i]->update();
    }
}

void PelquinPrompterPreferences::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. The page was not opened anew then, so the devices, the content and the focus are
    // left as they are.
    if (event->spontaneous())
        return;
    // The devices are read once per showing.
    m_microphones = m_readMicrophones();
    // Done at once so that the new device list is in the select when the page appears. It must
    // precede setFocus() below, because a rebuild can move the focus itself.
    rebuildSection();
    qCDebug(lcPreferencesPage) << "Preferences shown";
    const int index = int(PelquinPreferencesSections::allCases().indexOf(m_navigation.section()));
    // A section missing from allCases() gives -1, and the focus then stays where it is.
    if (index >= 0 && index < m_tabs.size())
        m_tabs.at(index)->setFocus(Qt::OtherFocusReason);
}

void PelquinPrompterPreferences::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Palette events also come for reasons other than light and dark, among them the setPalette()
    // calls of this page. Only a real change of appearance since the last build gets past this
    // test.
    if ((event->type() != QEvent::ApplicationPaletteChange && event->type() != QEvent::PaletteChange)
        || m_builtDark == PelquinPalette::isDark())
        return;
    // Light and dark: the backgrounds, the header and the section are made
    // in the colours of the appearance they were made in.
    m_builtDark = PelquinPalette::isDark();
    setBackground(this, PelquinPalette::canvas());
    setBackground(m_scroll->viewport(), PelquinPalette::canvas());
    // The tabs are left alone, since they fetch their colours when painting. The header has its
    // colours built in and must be made again.
    QWidget *header = buildHeader();
    // replaceWidget() returns the layout item of the old widget, which then belongs to the caller;
    // delete frees that item and not the header, which goes by deleteLater().
    delete m_header->parentWidget()->layout()->replaceWidget(m_header, header);
    m_header->deleteLater();
    m_header = header;
    scheduleRebuild();
}

void PelquinPrompterPreferences::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Worked out from the page's own width, because the block may not have its new size yet. At
    // 800 the content is 736 wide and the preview 287.
    const int blockWidth = qMin(width(), kMaxPageWidth);
    m_preview->setFixedWidth(previewWidth(blockWidth - 2 * kMargin));
}

// --- sections ---

QString PelquinPrompterPreferences::structure() const
{
    // Joins the section with the values that decide which rows it has. Turning on autoNextPage,
    // for example, changes the last part from "0" to "1", and the delay select appears. A builder
    // that adds or drops rows by some setting must have that setting listed here, or its rows
    // would stay as they were until another rebuild.
    const NotchSettings &s = m_settings;
    QStringList parts{PelquinPreferencesSections::rawValue(m_navigation.section())};
    switch (m_navigation.section()) {
    case PelquinPreferencesSection::text:
        break;
    case PelquinPreferencesSection::voice:
        parts << rawValue(s.listeningMode()) << rawValue(s.speechEngine());
        break;
    case PelquinPreferencesSection::window:
        parts << rawValue(s.overlayMode()) << rawValue(s.notchDisplayMode()) << QString::number(s.overlayTransparency())
              << QString::number(s.floatingGlassEffect());
        break;
    case PelquinPreferencesSection::reading:
        parts << QString::number(s.autoNextPage());
        break;
    case PelquinPreferencesSection::connections:
        parts << PelquinPreferencesSections::rawValue(m_navigation.connection());
        break;
    }
    return parts.join(QLatin1Char('/'));
}

void PelquinPrompterPreferences::settingsChanged()
{
    // No refresher runs in this case: the rows are about to be replaced, and the new ones read the
    // settings when they are built.
    if (structure() != m_builtStructure) {
        scheduleRebuild();
        return;
    }
    // as_const keeps the loop from detaching the list. A refresher must not add to or clear
    // m_refreshers while it runs here.
    for (const auto &refresh : std::as_const(m_refreshers))
        refresh();
}

void PelquinPrompterPreferences::scheduleRebuild()
{
    // A control of the section may be the one that asked: it goes once its
    // click is over.
    if (m_rebuildPending)
        return;
    // Joins several requests into one. A reset that changes three settings of the structure ends
    // in a single rebuild, after the last of them was written.
    m_rebuildPending = true;
    // With this page as context the timer's call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a change signalled during the rebuild can schedule the next
        // one.
        m_rebuildPending = false;
        rebuildSection();
    });
}

void PelquinPrompterPreferences::rebuildSection()
{
    // Keyboard focus stays on the same control across the rebuild.
    int focusIndex = -1;
    // The focus is remembered as a number: how many widgets reachable by Tab come before the
    // focused one in findChildren() order. The widgets themselves are replaced, so a pointer would
    // be of no use. With the focus on the third such widget focusIndex is 2. It stays -1 when the
    // focus is outside the content, and then nothing is restored.
    if (m_content) {
        const QList<QWidget *> before = m_content->findChildren<QWidget *>();
        QWidget *focused = QApplication::focusWidget();
        if (focused && m_content->isAncestorOf(focused)) {
            int index = 0;
            for (QWidget *widget : before) {
                if (widget->focusPolicy() & Qt::TabFocus) {
                    if (widget == focused)
                        focusIndex = index;
                    ++index;
                }
            }
        }
    }
    // The same section rebuilt keeps its place; another one opens at its top.
    const bool sameSection = m_builtSection == m_navigation.section();
    // Read before the content is swapped, because the swap changes the scroll bar's range.
    const int scrollValue = sameSection ? m_scroll->verticalScrollBar()->value() : 0;
    m_builtSection = m_navigation.section();
    // The refreshers hold plain pointers to the old rows. They are dropped before the builders
    // append new ones and before the old content is deleted, so none is left pointing at a deleted
    // widget.
    m_refreshers.clear();
    // The button exists in the voice section alone; voiceSettings() sets the pointer again.
    m_guidanceButton = nullptr;
    // Taken from the same settings the builders are about to read. settingsChanged() compares
    // against this to decide whether the rows still fit.
    m_builtStructure = structure();

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("preferencesContent"));
    setBackground(content, PelquinPalette::canvas());
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 4, 16);
    column->setSpacing(24);
    QWidget *section = nullptr;
    // Each branch must set section, because it is used right after the switch without a test. A
    // new section needs a branch here and one in structure().
    switch (m_navigation.section()) {
    case PelquinPreferencesSection::text:
        section = textSettings();
        break;
    case PelquinPreferencesSection::voice:
        section = voiceSettings();
        break;
    case PelquinPreferencesSection::window:
        section = windowSettings();
        break;
    case PelquinPreferencesSection::reading:
        section = readingSettings();
        break;
    case PelquinPreferencesSection::connections:
        section = connectionSettings();
        break;
    }
    section->setObjectName(QStringLiteral("section_") + PelquinPreferencesSections::rawValue(m_navigation.section()));
    column->addWidget(section);

    // The reset area.
    auto *reset = new QWidget;
    auto *resetColumn = new QVBoxLayout(reset);
    resetColumn->setContentsMargins(0, 0, 0, 0);
    resetColumn->setSpacing(12);
    resetColumn->addWidget(divider());
    auto *resetRow = new QHBoxLayout;
    resetRow->setSpacing(12);
    QPushButton *resetButton = flatLink(QStringLiteral("Сбросить раздел"), QStringLiteral("resetSection"), 11, false);
    connect(resetButton, &QPushButton::clicked, this, &PelquinPrompterPreferences::resetSection);
    resetRow->addWidget(resetButton);
    m_resetNote = PreferencesLook::label(QStringLiteral("Исходные значения возвращены"), 10, QFont::Normal,
                                         PelquinPalette::secondary());
    m_resetNote->setObjectName(QStringLiteral("resetNote"));
    resetRow->addWidget(m_resetNote);
    resetRow->addStretch(1);
    resetColumn->addLayout(resetRow);
    column->addWidget(reset);
    column->addStretch(1);
    // Must follow addLayout(), which gives the label a parent. Making a label without a parent
    // visible would open it as a window of its own.
    refreshResetNote();

    // setWidget() would delete the previous content on the spot. Taking it out first hands it over
    // to this function, which hides it and lets the event loop delete it, so pending events of its
    // controls can still finish.
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(content);
    m_content = content;
    if (old) {
        old->hide();
        old->deleteLater();
    }
    // Called for each new content, once all its rows are in place, so that the rows built for this
    // section are covered.
    takeWheelOnlyWhenFocused(content);
    // The scroll bar limits the value to its range, so content that has become shorter ends at its
    // bottom.
    m_scroll->verticalScrollBar()->setValue(scrollValue);
    // Counts in the same way as the loop above: the same policy test, in findChildren() order. If
    // fewer such widgets exist now than the index needs, the focus is not set.
    if (focusIndex >= 0) {
        int index = 0;
        for (QWidget *widget : content->findChildren<QWidget *>()) {
            if (widget->focusPolicy() & Qt::TabFocus) {
                if (index++ == focusIndex) {
                    widget->setFocus(Qt::OtherFocusReason);
                    break;
                }
            }
        }
    }
}

void PelquinPrompterPreferences::refreshResetNote()
{
    // Can run from the reset button as well as from a rebuild. The flag outlives the label, so a
    // note made by a later rebuild of the section is still shown.
    if (m_resetNote)
        m_resetNote->setVisible(m_resetMessage);
}

void PelquinPrompterPreferences::resetSection()
{
    // The writes signal their changes while they run. If they alter the structure, a rebuild is
    // already waiting and will create a new note from m_resetMessage; otherwise the existing note
    // is shown by the next lines.
    PelquinPreferencesValues::reset(m_navigation.section(), m_settings, overlay());
    m_resetMessage = true;
    refreshResetNote();
    qCDebug(lcPreferencesPage).noquote() << "Section reset:" << PelquinPreferencesSections::rawValue(m_navigation.section());
}

// --- row helpers ---

QWidget *PelquinPrompterPreferences::toggle(const QString &title, const QString &detail,
                                            bool (NotchSettings::*read)() const, void (NotchSettings::*write)(bool))
{
    // The accessors come as member function pointers, so one helper serves every plain on/off
    // setting. The lambdas hold the address of the settings and not the page, and need the
    // settings to outlive the row.
    NotchSettings *s = &m_settings;
    auto *widget = new PelquinSettingToggle(
        title, detail, [s, read] { return (s->*read)(); }, [s, write](bool value) { (s->*write)(value); });
    return track(widget);
}

QWidget *PelquinPrompterPreferences::option(const QString &title, const QString &detail, const QString &symbol,
                                            std::function<bool()> selected, std::function<void()> action)
{
    return track(new PelquinOptionCard(title, detail, symbol, std::move(selected), std::move(action)));
}

QWidget *PelquinPrompterPreferences::select(const QString &label, std::function<QString()> read,
                                            std::function<void(const QString &)> write,
                                            QList<PelquinSettingChoice> choices, bool searchable)
{
    auto *widget = new PelquinSettingSelect(label, std::move(read), std::move(write), std::move(choices), searchable);
    return track(widget);
}

QWidget *PelquinPrompterPreferences::range(const QString &title, std::function<double()> read,
                                           std::function<void(double)> write, double lower, double upper, double step,
                                           const QString &unit, double multiplier)
{
    return track(new PelquinRangeRow(title, std::move(read), std::move(write), lower, upper, step, unit, multiplier));
}

QWidget *PelquinPrompterPreferences::screenSelect(const QString &label, std::function<quint32()> read,
                                                  std::function<void(quint32)> write)
{
    // Bridges the numeric screen id and the text ids of a select. An id that parseScreenID()
    // refuses writes nothing and keeps the stored screen. The choices are listed when the row is
    // built, so a screen plugged in later appears after the next rebuild.
    return select(
        label, [read] { return QString::number(read()); },
        [write](const QString &id) {
            if (const std::optional<quint32> screen = PelquinPreferencesValues::parseScreenID(id))
                write(*screen);
        },
        screenChoices());
}

static QWidget *stack(const QList<QWidget *> &rows, int spacing)
{
    // The layout makes each row a child of the new widget, which then owns them. Rows stand in
    // list order.
    auto *widget = new QWidget;
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget *row : rows)
        column->addWidget(row);
    return widget;
}

// --- text ---

QWidget *PelquinPrompterPreferences::textSettings()
{
    NotchSettings *s = &m_settings;
    auto *grid = new QWidget;
    auto *cards = new QGridLayout(grid);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setVerticalSpacing(8);
    const QList<FontFamilyPreset> families = allCases<FontFamilyPreset>();
    // Cards fill two columns row by row: the card with index 3 goes to row 1, column 1. family is
    // copied for the lambdas, which outlive the loop.
    for (int i = 0; i < families.size(); ++i) {
        const FontFamilyPreset family = families.at(i);
        auto *card = new PelquinTypefaceCard(
            family, [s, family] { return s->fontFamilyPreset() == family; },
            [s, family] { s->setFontFamilyPreset(family); });
        card->setObjectName(QStringLiteral("typeface_") + rawValue(family));
        track(card);
        cards->addWidget(card, i / 2, i % 2);
    }
    // The ids must be the raw values of CueBrightness: the select compares them with rawValue()
    // and writes back through fromRawValue(). An id that is no raw value is ignored.
    QList<PelquinSettingChoice> brightness{{QStringLiteral("dim"), QStringLiteral("Приглушённая")},
                                           {QStringLiteral("low"), QStringLiteral("Низкая")},
                                           {QStringLiteral("medium"), QStringLiteral("Средняя")},
                                           {QStringLiteral("bright"), QStringLiteral("Высокая")}};
    // Reads the effective size but writes the custom one, so moving the row replaces a size given
    // by a preset. From 14 to 64 in steps of 2 there are 25 steps.
    QWidget *size = range(
        QStringLiteral("Размер текста"), [s] { return s->effectiveFontSize(); },
        [s](double value) { s->setCustomFontSize(value); }, 14, 64, 2, QStringLiteral("pt"), 1);
    size->setObjectName(QStringLiteral("range_fontSize"));
    QWidget *brightnessSelect = select(
        QStringLiteral("Яркость ремарок"), [s] { return rawValue(s->cueBrightness()); },
        [s](const QString &id) {
            if (const auto value = fromRawValue<CueBrightness>(id))
                s->setCueBrightness(*value);
        },
        brightness);
    brightnessSelect->setObjectName(QStringLiteral("select_cueBrightness"));
    auto *textColour = track(new PelquinColorChoices(
        QStringLiteral("Цвет текста"), [s] { return s->fontColorPreset(); },
        [s](FontColorPreset preset) { s->setFontColorPreset(preset); }));
    textColour->setObjectName(QStringLiteral("colors_text"));
    auto *cueColour = track(new PelquinColorChoices(
        QStringLiteral("Цвет ремарок"), [s] { return s->cueColorPreset(); },
        [s](FontColorPreset preset) { s->setCueColorPreset(preset); }));
    cueColour->setObjectName(QStringLiteral("colors_cue"));
    return stack({group(QStringLiteral("Шрифт"), QStringLiteral("Выберите тот, который удобно читать с экрана."), {grid}),
                  size, divider(), textColour, cueColour,
                  group(QStringLiteral("Яркость ремарок"),
                        QStringLiteral("Ремарки в квадратных скобках помогают держать паузы и эмоции."),
                        {brightnessSelect})},
                 24);
}

// --- voice ---

QWidget *PelquinPrompterPreferences::voiceSettings()
{
    NotchSettings *s = &m_settings;
    QList<QWidget *> rows;
    QWidget *languageSelect = select(
        QStringLiteral("Язык распознавания"), [s] { return s->speechLocale(); },
        [s](const QString &id) { s->setSpeechLocale(id); }, m_languages, true);
    languageSelect->setObjectName(QStringLiteral("select_language"));
    // Which language is really heard: the speaker must read in it.
    const auto note = [s, languages = m_languages] {
        // The lambda keeps its own copy of the language list and reads the locale anew at each
        // call, so the same function gives the first text and the later ones.
        return PelquinPreferencesValues::recognitionNote(s->speechLocale(), languages, QLocale::system().name());
    };
    QLabel *heard = PreferencesLook::label(note(), 12, QFont::Normal, PelquinPalette::secondary(), true);
    heard->setObjectName(QStringLiteral("recognitionLanguageNote"));
    // The label is captured as a plain pointer. That holds because rebuildSection() clears the
    // refreshers before the label's content is deleted.
    m_refreshers.append([heard, note] { heard->setText(note()); });
    // Which models there are, and where a user adds one.
    QLabel *models = PreferencesLook::label(
        PelquinPreferencesValues::modelsNote(m_languages, pelquin::userSpeechModelsDirectory()), 12, QFont::Normal,
        PelquinPalette::secondary(), true);
    models->setObjectName(QStringLiteral("recognitionModelsNote"));
    // Lets the user copy the folder path out of the text.
    models->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QList<QWidget *> languageRows{languageSelect, heard, models};
    // Models that cannot load are named with what is wrong, so the user
    // can mend them; their languages are not offered.
    if (const QString damaged = PelquinPreferencesValues::damagedModelsNote(PelquinPreferencesValues::damagedModels());
        !damaged.isEmpty()) {
        QLabel *damage = PreferencesLook::label(damaged, 12, QFont::Normal, PelquinMenu::destructiveColor(), true);
        damage->setObjectName(QStringLiteral("damagedModelsNote"));
        damage->setTextInteractionFlags(Qt::TextSelectableByMouse);
        languageRows << damage;
    }
    rows << group(QStringLiteral("Язык распознавания"),
                  QStringLiteral("Выберите язык, на котором выступаете. Язык интерфейса и сам текст не изменятся."),
                  languageRows);

    struct Mode
    {
        const char16_t *title, *detail, *symbol;
        ListeningMode mode;
    };
    // The literals are UTF-16 constants with static storage, turned into QString when the cards
    // are made.
    static constexpr Mode modes[] = {
        {u"Автоматически", u"Постоянный темп, микрофон не нужен.", u"play", ListeningMode::classic},
        {u"За голосом", u"Суфлёр следует за произнесёнными словами.", u"waveform", ListeningMode::wordTracking},
        {u"С паузой в тишине", u"Текст останавливается, пока вы молчите.", u"pause", ListeningMode::silencePaused},
    };
    QList<QWidget *> modeCards;
    for (const Mode &m : modes) {
        // Copied so that each card compares with and writes its own mode.
        const ListeningMode mode = m.mode;
        QWidget *card = option(
            QString::fromUtf16(m.title), QString::fromUtf16(m.detail), QString::fromUtf16(m.symbol),
            [s, mode] { return s->listeningMode() == mode; }, [s, mode] { s->setListeningMode(mode); });
        card->setObjectName(QStringLiteral("mode_") + rawValue(mode));
        modeCards << card;
    }
    rows << group(QStringLiteral("Как прокручивать текст"), QString(), modeCards);
    // When the voice leads the scrolling there is no set speed, so the row is left out.
    // listeningMode is part of structure(), which makes the row come and go with the mode.
    if (s->listeningMode() != ListeningMode::wordTracking) {
        // The setting holds words per second and the row shows words per minute: 3.0 reads as 180.
        // The range of 30 to 480 is therefore 0.5 to 8 in the setting, and one step of 30 is 0.5.
        QWidget *speed = range(
            QStringLiteral("Скорость"), [s] { return s->scrollSpeed() * 60; },
            [s](double value) { s->setScrollSpeed(value / 60); }, 30, 480, 30, QStringLiteral("слов/мин"), 1);
        speed->setObjectName(QStringLiteral("range_speed"));
        rows << speed;
    }
    rows << divider();
    const QList<AudioInputDevice> devices = m_microphones;
    // Made directly and not through select(), because the refresher below needs the concrete type
    // to call setChoices().
    auto *micSelect = new PelquinSettingSelect(
        QStringLiteral("Микрофон"), [s] { return s->selectedMicUID(); },
        [s](const QString &id) { s->setSelectedMicUID(id); }, microphoneChoices(devices, s->selectedMicUID()));
    micSelect->setObjectName(QStringLiteral("select_microphone"));
    // The choices depend on the stored UID: the entry for an unavailable microphone is there only
    // while that device is the stored one, and goes once another is picked. The device list is the
    // copy read at the last showing, so no devices are queried here.
    m_refreshers.append([micSelect, s, devices] {
        micSelect->setChoices(microphoneChoices(devices, s->selectedMicUID()));
    });
    rows << group(QStringLiteral("Микрофон"),
                  QStringLiteral("Предпросмотр не слушает вас. Микрофон включается во время голосовой прокрутки."),
                  {micSelect});

    QList<QWidget *> engine;
    QWidget *system = option(
        QStringLiteral("Встроенное распознавание"),
        QStringLiteral("Офлайн-распознаватель системы (PocketSphinx), без загрузки модели."),
        QStringLiteral("waveform.circle"), [s] { return s->speechEngine() == SpeechEngine::apple; },
        [s] { s->setSpeechEngine(SpeechEngine::apple); });
    system->setObjectName(QStringLiteral("engine_apple"));
    QWidget *local = option(
        QStringLiteral("Локальная модель"), QStringLiteral("Работает на компьютере после загрузки модели."),
        QStringLiteral("desktopcomputer"), [s] { return s->speechEngine() == SpeechEngine::local; },
        [s] { s->setSpeechEngine(SpeechEngine::local); });
    local->setObjectName(QStringLiteral("engine_local"));
    engine << system << local;
    // speechEngine is part of structure(), so choosing the other engine rebuilds the section and
    // adds or removes this part.
    if (s->speechEngine() == SpeechEngine::local) {
        // Without a library handed in, the section is left to find its own.
        auto *models = m_modelLibrary ? new LocalModelSettingsSection(m_settings, *m_modelLibrary)
                                      : new LocalModelSettingsSection(m_settings);
        models->setObjectName(QStringLiteral("localModelSection"));
        connect(models->manageButton(), &QPushButton::clicked, this,
                [] { qCDebug(lcPreferencesPage) << "Model library opened"; });
        engine << models;
    }
    auto *check = new PelquinSecondaryButton(QStringLiteral("Проверить распознавание"));
    check->setObjectName(QStringLiteral("checkRecognition"));
    connect(check, &QPushButton::clicked, this, [this] {
        // Set before openGuidance(), which returns at once when no engine is chosen. The sheet
        // tests the engine selected at the moment of the click.
        m_guidanceEngine = m_settings.speechEngine();
        openGuidance();
    });
    m_guidanceButton = check;
    // The test is blocked while a prompter is on screen or a director's text is being read.
    // overlay() is asked each time, since a controller may appear after the section was built.
    m_refreshers.append([this, check] {
        NotchOverlayController *controller = overlay();
        const bool busy = (controller && controller->isShowing()) || m_service.directorIsReading();
        check->setEnabled(!busy);
    });
    // Runs the refresher just appended, so the button starts in the right state. It must stay
    // directly after that append, because last() is whichever came latest.
    m_refreshers.last()();
    auto *checkRow = new QWidget;
    auto *checkLayout = new QHBoxLayout(checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkLayout->addWidget(check);
    checkLayout->addStretch(1);
    engine << checkRow;
    rows << group(QStringLiteral("Распознавание речи"), QString(), engine);
    return stack(rows, 24);
}

void PelquinPrompterPreferences::openGuidance()
{
    // The engine is the only input the sheet takes from this page's state; without one there is
    // nothing to test.
    if (!m_guidanceEngine)
        return;
    if (m_guidanceSheet)
        m_guidanceSheet->close();
    auto *sheet = new GuidanceTestSheet(*m_guidanceEngine, m_guidanceDependencies, this);
    sheet->setObjectName(QStringLiteral("guidanceTestSheet"));
    // open() returns at once, so nobody here waits to delete the sheet: closing it does that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The engine is kept only as long as its sheet. The second connection covers a sheet that is
    // destroyed without having finished.
    connect(sheet, &QDialog::finished, this, [this] { m_guidanceEngine.reset(); });
    connect(sheet, &QObject::destroyed, this, [this] { m_guidanceEngine.reset(); });
    m_guidanceSheet = sheet;
    qCDebug(lcPreferencesPage).noquote() << "Guidance test sheet opened:" << engineTitle(*m_guidanceEngine);
    // Modal for its window and without a nested event loop, so the page keeps running and may even
    // be destroyed while the sheet is open.
    sheet->open();
}

// --- window ---

QWidget *PelquinPrompterPreferences::windowSettings()
{
    NotchSettings *s = &m_settings;
    QuorbellService *service = &m_service;
    QList<QWidget *> rows;
    struct Placement
    {
        const char16_t *title, *detail, *symbol;
        OverlayMode mode;
    };
    static constexpr Placement placements[] = {
        {u"Под камерой", u"В верхней части экрана, рядом с объективом.", u"pin", OverlayMode::pinned},
        {u"Свободное окно", u"Перетаскивайте за текст в удобное место.", u"macwindow", OverlayMode::floating},
        {u"На весь экран", u"Для выступления с отдельным экраном.", u"arrow.up.left.and.arrow.down.right",
         OverlayMode::fullscreen},
    };
    QList<QWidget *> cards;
    for (const Placement &p : placements) {
        const OverlayMode mode = p.mode;
        // The choice goes through setPresentation(), not the plain setter, so an open prompter
        // moves at once. The controller is asked for at the click and may be null.
        QWidget *card = option(
            QString::fromUtf16(p.title), QString::fromUtf16(p.detail), QString::fromUtf16(p.symbol),
            [s, mode] { return s->overlayMode() == mode; },
            [s, service, mode] { PelquinPreferencesValues::setPresentation(mode, *s, service->overlayController()); });
        card->setObjectName(QStringLiteral("placement_") + rawValue(mode));
        cards << card;
    }
    rows << group(QStringLiteral("Расположение"), QString(), cards);
    // A full-screen prompter has no size of its own, so both size rows and their note are left
    // out.
    if (s->overlayMode() != OverlayMode::fullscreen) {
        // Each value goes to the open window at once.
        auto dimension = [s, service](void (NotchSettings::*write)(double)) {
            // write is captured by value because the returned function outlives this helper. The
            // setting is stored first, so the layout that follows is made with the new size.
            return [s, service, write](double value) {
                (s->*write)(value);
                if (NotchOverlayController *controller = service->overlayController())
                    controller->updateLayout();
            };
        };
        QWidget *width = range(QStringLiteral("Ширина окна"), [s] { return s->notchWidth(); },
                               dimension(&NotchSettings::setNotchWidth), NotchSettings::minWidth,
                               NotchSettings::maxWidth, 10, QStringLiteral("pt"), 1);
        width->setObjectName(QStringLiteral("range_width"));
        QWidget *height = range(QStringLiteral("Высота окна"), [s] { return s->textAreaHeight(); },
                                dimension(&NotchSettings::setTextAreaHeight), NotchSettings::minHeight,
                                NotchSettings::maxHeight, 10, QStringLiteral("pt"), 1);
        height->setObjectName(QStringLiteral("range_height"));
        rows << width << height
             << PreferencesLook::label(QStringLiteral("Размер ограничивается доступной областью экрана. Во время "
                                                      "показа тяните за любой край или угол."),
                                       11, QFont::Normal, PelquinPalette::secondary(), true);
    }
    rows << divider();
    // The remaining rows depend on the placement. overlayMode and the other settings tested below
    // are all part of structure(), so the right set appears after a change.
    switch (s->overlayMode()) {
    case OverlayMode::pinned: {
        QList<QWidget *> screenRows;
        QWidget *displayMode = select(
            QStringLiteral("Выбор экрана"), [s] { return rawValue(s->notchDisplayMode()); },
            [s](const QString &id) {
                if (const auto value = fromRawValue<NotchDisplayMode>(id))
                    s->setNotchDisplayMode(*value);
            },
            {{QStringLiteral("followMouse"), QStringLiteral("Там, где курсор")},
             {QStringLiteral("fixedDisplay"), QStringLiteral("На выбранном экране")}});
        displayMode->setObjectName(QStringLiteral("select_notchDisplayMode"));
        screenRows << displayMode;
        // A fixed screen needs to be named; when the window follows the cursor the stored screen
        // is not offered.
        if (s->notchDisplayMode() == NotchDisplayMode::fixedDisplay) {
            QWidget *screen = screenSelect(QStringLiteral("Экран"), [s] { return s->pinnedScreenID(); },
                                           [s](quint32 id) { s->setPinnedScreenID(id); });
            screen->setObjectName(QStringLiteral("select_pinnedScreen"));
            screenRows << screen;
        }
        rows << group(QStringLiteral("На каком экране"), QString(), screenRows);
        rows << toggle(QStringLiteral("Прозрачный фон"), QStringLiteral("Содержимое рабочего стола видно сквозь окно."),
                       &NotchSettings::overlayTransparency, &NotchSettings::setOverlayTransparency);
        if (s->overlayTransparency()) {
            // Stored as a fraction and shown times 100: 0.2 to 0.95 reads as 20 to 95 %, and one
            // step of 0.05 as 5.
            rows << range(QStringLiteral("Прозрачность"), [s] { return s->overlayTransparencyOpacity(); },
                          [s](double v) { s->setOverlayTransparencyOpacity(v); }, 0.2, 0.95, 0.05,
                          QStringLiteral("%"), 100);
            rows.last()->setObjectName(QStringLiteral("range_transparency"));
        }
        break;
    }
    case OverlayMode::floating:
        rows << toggle(QStringLiteral("Следовать за курсором"), QStringLiteral("Окно перемещается вместе с указателем мыши."),
                       &NotchSettings::followCursorWhenUndocked, &NotchSettings::setFollowCursorWhenUndocked);
        rows << toggle(QStringLiteral("Размытый фон"), QStringLiteral("Мягкое размытие рабочего стола за текстом."),
                       &NotchSettings::floatingGlassEffect, &NotchSettings::setFloatingGlassEffect);
        if (s->floatingGlassEffect()) {
            // Shown as 0 to 60 %, in 12 steps of 5.
            rows << range(QStringLiteral("Плотность фона"), [s] { return s->glassOpacity(); },
                          [s](double v) { s->setGlassOpacity(v); }, 0, 0.6, 0.05, QStringLiteral("%"), 100);
            rows.last()->setObjectName(QStringLiteral("range_glass"));
        }
        break;
    case OverlayMode::fullscreen: {
        // This screen is stored apart from the pinned one, so each placement remembers its own.
        QWidget *screen = screenSelect(QStringLiteral("Экран"), [s] { return s->fullscreenScreenID(); },
                                       [s](quint32 id) { s->setFullscreenScreenID(id); });
        screen->setObjectName(QStringLiteral("select_fullscreenScreen"));
        rows << group(QStringLiteral("Экран для показа"), QString(), {screen});
        break;
    }
    }
    // Windows cannot be hidden from screen capture here, so the switch says
    // off whatever is stored, and cannot be turned on.
    auto *hide = new PelquinSettingToggle(
        QStringLiteral("Скрывать при демонстрации экрана"),
        QStringLiteral("Не показывать суфлёр в записи и видеозвонках. Недоступно в этой системе."),
        [] { return false; }, [](bool) {});
    hide->setObjectName(QStringLiteral("toggle_hideFromScreenShare"));
    hide->setEnabled(false);
    rows << hide;
    return stack(rows, 24);
}

// --- reading ---

QWidget *PelquinPrompterPreferences::readingSettings()
{
    NotchSettings *s = &m_settings;
    QList<QWidget *> rows;
    QWidget *centred = option(
        QStringLiteral("По центру"), QStringLiteral("Активная строка находится в середине окна."),
        QStringLiteral("text.aligncenter"), [s] { return s->readingPosition() == ReadingPosition::centered; },
        [s] { s->setReadingPosition(ReadingPosition::centered); });
    QWidget *top = option(
        QStringLiteral("Ближе к верху"), QStringLiteral("Предыдущая строка остаётся над активной."),
        QStringLiteral("align.vertical.top"), [s] { return s->readingPosition() == ReadingPosition::nearTop; },
        [s] { s->setReadingPosition(ReadingPosition::nearTop); });
    // Both cards write the same setting. Each shows itself as chosen by comparing with its own
    // value, so one of them lights up and the other goes out at the same refresh.
    rows << group(QStringLiteral("Положение строки"), QString(), {centred, top}) << divider();
    rows << toggle(QStringLiteral("Разделять абзацы"), QStringLiteral("Добавлять промежуток и три точки между абзацами."),
                   &NotchSettings::showParagraphDividers, &NotchSettings::setShowParagraphDividers);
    rows << toggle(QStringLiteral("Показывать распознанные слова"),
                   QStringLiteral("Последняя услышанная фраза при прокрутке за голосом."),
                   &NotchSettings::showLastSpokenWords, &NotchSettings::setShowLastSpokenWords);
    rows << toggle(QStringLiteral("Показывать время выступления"), QStringLiteral("Таймер в верхней части суфлёра."),
                   &NotchSettings::showElapsedTime, &NotchSettings::setShowElapsedTime);
    rows << toggle(QStringLiteral("Не выключать экран"), QStringLiteral("Не давать компьютеру засыпать во время выступления."),
                   &NotchSettings::keepScreenAwake, &NotchSettings::setKeepScreenAwake);
    rows << divider();
    rows << toggle(QStringLiteral("Переходить к следующей странице"),
                   QStringLiteral("Автоматический переход после дочитывания."), &NotchSettings::autoNextPage,
                   &NotchSettings::setAutoNextPage);
    // The pause has a meaning only with automatic paging. The toggle above changes structure(),
    // and the rebuild adds or removes this group.
    if (s->autoNextPage()) {
        // The ids are the delays in seconds as text. The reset value 3 is among them, so a reset
        // section shows a matching entry.
        QWidget *delay = select(
            QStringLiteral("Пауза перед переходом"), [s] { return QString::number(s->autoNextPageDelay()); },
            [s](const QString &id) {
                if (const std::optional<int> value = PelquinPreferencesValues::parseDelay(id))
                    s->setAutoNextPageDelay(*value);
            },
            {{QStringLiteral("0"), QStringLiteral("Без паузы")},
             {QStringLiteral("1"), QStringLiteral("1 секунда")},
             {QStringLiteral("3"), QStringLiteral("3 секунды")},
             {QStringLiteral("5"), QStringLiteral("5 секунд")}});
        delay->setObjectName(QStringLiteral("select_delay"));
        rows << group(QStringLiteral("Пауза перед переходом"), QString(), {delay});
    }
    return stack(rows, 24);
}

// --- connections ---

QWidget *PelquinPrompterPreferences::connectionSettings()
{
    PelquinPreferencesNavigation *navigation = &m_navigation;
    // What is chosen here is the navigation's state and not a setting. Writing it raises
    // connectionChanged, which schedules the rebuild that brings in the matching details. An id
    // that names no tab changes nothing.
    QWidget *connection = select(
        QStringLiteral("Подключение"),
        [navigation] { return PelquinPreferencesSections::rawValue(navigation->connection()); },
        [navigation](const QString &id) {
            if (const auto tab = PelquinPreferencesSections::tabFromRawValue(id))
                navigation->setConnection(*tab);
        },
        {{QStringLiteral("external"), QStringLiteral("Внешний экран")},
         {QStringLiteral("browser"), QStringLiteral("Браузер на другом устройстве")},
         {QStringLiteral("director"), QStringLiteral("Режим помощника")}});
    connection->setObjectName(QStringLiteral("select_connection"));
    // The details are made for the connection chosen now, in the same pass as the select, so the
    // two agree.
    return stack({group(QStringLiteral("Где ещё показывать текст"),
                        QStringLiteral("Подключите монитор, браузер или помощника."), {connection}),
                  connectionDetails(m_navigation.connection())},
                 18);
}

// The settings of one output: its switch, its screen or port, its address.
QWidget *PelquinPrompterPreferences::connectionDetails(SettingsTab tab)
{
    SettingsView::Dependencies deps;
    deps.settings = &m_settings;
    // The view gets the servers of the running session, not new ones, so its switches act on those
    // the prompter uses.
    deps.browserServer = m_service.session().browserServer();
    deps.directorServer = m_service.session().directorServer();
    // Copied and not moved, because this function runs again at each rebuild of the section and
    // needs the member intact.
    deps.localIPAddress = m_localIPAddress;
    auto *details = new SettingsView(tab, std::move(deps));
    details->setObjectName(QStringLiteral("connection_") + PelquinPreferencesSections::rawValue(tab));
    return details;
}
