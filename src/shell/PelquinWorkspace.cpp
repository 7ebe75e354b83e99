/*
 * Builds the workspace from a fixed sidebar and a card in which the editor and the current page
 * share one grid cell. The editor is made once; each destination change runs rebuildPage(), which
 * drops the old page layer, builds the next one from the shell's state and then gives pointer and
 * keyboard to whatever lies in front. The pages' callbacks go to the shell, whose change signals
 * lead back here. The spinner and the banner belong to one page, so their updates go through
 * guarded pointers that turn null when that page is deleted.
 */
#include "shell/PelquinWorkspace.h"

#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"
#include "editor/ContentView.h"
#include "service/QuorbellService.h"
#include "shell/PelquinAccountPage.h"
#include "shell/PelquinFormParts.h"
#include "shell/PelquinHome.h"
#include "shell/PelquinPreferences.h"
#include "shell/PelquinShell.h"
#include "shell/PelquinSidebar.h"
#include "shell/PelquinStatistics.h"
#include "shell/ShellLook.h"
#include "style/PelquinPalette.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int cardInset = 8;
constexpr qreal cardRadius = 20;

// The page area's frame: over everything in the card, it paints the
// window colour outside the rounded corners and the outline along them,
// and lets every click through.
class CardFrame : public QWidget
{
public:
    explicit CardFrame(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel because the 1 px pen is centred on the path: around x = 0.5 it
        // covers exactly 0 to 1, while on the edge itself half of it would fall outside the
        // widget.
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath rounded;
        rounded.addRoundedRect(card, cardRadius, cardRadius);
        // Subtracting the rounded card leaves the corner pieces, so the middle stays unpainted and
        // the page below shows through.
        painter.fillPath(outside.subtracted(rounded), PelquinPalette::sidebar());
        painter.setPen(QPen(PelquinPalette::line(), 1));
        painter.drawPath(rounded);
    }
};

// The card: the canvas colour under the editor and the page, and the frame
// kept on top of both.
class PageArea : public QWidget
{
public:
    explicit PageArea(QWidget *parent) : QWidget(parent), m_frame(new CardFrame(this))
    {
        setObjectName(QStringLiteral("pageArea"));
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
    }

    // Makes the widget a child of the card and puts it in the one cell all layers share, so the
    // latest lies on top. A new child also lands above the frame, which is why the frame is raised
    // each time.
    void place(QWidget *widget)
    {
        static_cast<QGridLayout *>(layout())->addWidget(widget, 0, 0);
        m_frame->raise();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), PelquinPalette::canvas());
    }
    void resizeEvent(QResizeEvent *) override
    {
        // The frame isn't in the grid, so no layout sizes it.
        m_frame->setGeometry(rect());
        m_frame->raise();
    }

private:
    CardFrame *m_frame;
};

// A widget filled with the canvas colour: what lies under it stays hidden.
class CanvasFill : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), PelquinPalette::canvas());
    }
};

// The scrolling page: visible scroll bar, no fill of its own (the
// CanvasFill holding it paints the canvas behind it).
QScrollArea *pageScroll(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace

PelquinWorkspace::PelquinWorkspace(PelquinShell &shell, QWidget *parent)
    : QWidget(parent), m_shell(shell), m_pageArea(nullptr),
      m_editor(nullptr)
{
    auto *sidebar = new PelquinSidebar(shell, this);
    setObjectName(QStringLiteral("workspace"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar->setFixedWidth(sidebarWidth);
    row->addWidget(sidebar);

    auto *holder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, cardInset, cardInset, cardInset);
    auto *area = new PageArea(holder);
    m_pageArea = area;
    holderLayout->addWidget(area);
    row->addWidget(holder, 1);

    // Goes in before any page, so pages added later stack above it.
    m_editor = shell.makeEditor();
    m_editor->setObjectName(QStringLiteral("editor"));
    area->place(m_editor);
    QuorbellService *service = &shell.service();
    // With the service as context object the connection ends when the service does, and the
    // captured pointer isn't used afterwards.
    connect(m_editor, &ContentView::openPrompterSettings, service,
            [service] { service->post(AppNotification::openPrompterSettings); });

    connect(&shell, &PelquinShell::destinationChanged, this, &PelquinWorkspace::rebuildPage);
    // The flag only chooses between the two settings pages.
    connect(&shell, &PelquinShell::showPrompterSettingsChanged, this, [this] {
        if (m_shell.destination() == PelquinDestination::settings)
            rebuildPage();
    });
    connect(&shell.account(), &PelquinAccount::isRestoringChanged, this, &PelquinWorkspace::updateProgress);
    connect(&shell.activity(), &PelquinActivity::isSyncingChanged, this, &PelquinWorkspace::updateProgress);
    connect(&shell.account(), &PelquinAccount::connectionMessageChanged, this, &PelquinWorkspace::updateBanner);
    // Comes last, since it needs the card and the editor; it also sets the editor's first enabled
    // state and focus.
    rebuildPage();
}

// Settings with the prompter flag set gives the full preferences, without header or column; any
// other destination but the editor gives a scrolled column; the editor gives no layer, and
// m_pageLayer stays null.
void PelquinWorkspace::rebuildPage()
{
    if (m_pageLayer) {
        // The page may be the one whose button brought us here.
        m_pageLayer->hide();
        m_pageLayer->deleteLater();
        // Cleared by hand, because the guarded pointer stays set until the deferred delete runs.
        // On the way to the editor no branch below assigns a new layer, so the old page would be
        // placed and shown again.
        m_pageLayer = nullptr;
    }
    const PelquinDestination destination = m_shell.destination();
    if (destination == PelquinDestination::settings && m_shell.showPrompterSettings()) {
        PelquinShell *shell = &m_shell;
        m_pageLayer = m_shell.makePrompterPreferences([shell] { shell->setShowPrompterSettings(false); });
        m_pageLayer->setObjectName(QStringLiteral("prompterPreferences"));
    } else if (destination != PelquinDestination::editor) {
        // The scroll bar keeps clear of the card's rounded corners.
        auto *holder = new CanvasFill;
        holder->setObjectName(QStringLiteral("pageScroll"));
        auto *inset = new QVBoxLayout(holder);
        inset->setContentsMargins(0, 12, 3, 12);
        QScrollArea *scroll = pageScroll(holder);
        // setWidget() takes ownership and turns autoFillBackground on for the widget, so switching
        // it off has to follow this call.
        scroll->setWidget(pageColumn());
        // The page draws on the scroll area's canvas, not on a window fill.
        scroll->widget()->setAutoFillBackground(false);
        inset->addWidget(scroll);
        m_pageLayer = holder;
    }
    if (m_pageLayer) {
        static_cast<PageArea *>(m_pageArea)->place(m_pageLayer);
        m_pageLayer->show();
    }
    updateEditorLayer();
}

// Moves the focus to the nearest ancestor of the lost control that can still hold it, at most up
// to the page layer. If a disabled button sits in a usable row, the row gets the focus.
bool PelquinWorkspace::focusNextPrevChild(bool next)
{
    // Qt moves the focus on when its widget is hidden or disabled; a Tab
    // comes from a widget that is neither.
    QWidget *focused = QApplication::focusWidget();
    if (focused && m_pageLayer && m_pageLayer->isAncestorOf(focused)
        && (!focused->isVisible() || !focused->isEnabled())) {
        QWidget *holder = focused->parentWidget();
        while (holder && holder != m_pageLayer && (!holder->isVisible() || !holder->isEnabled()))
            holder = holder->parentWidget();
        // Fails when the layer itself is hidden, as in rebuildPage(): hide() runs while
        // m_pageLayer is still set, the walk ends on the hidden layer, and Qt's own choice
        // applies.
        if (holder && holder->isVisible() && holder->isEnabled()) {
            holder->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void PelquinWorkspace::updateEditorLayer()
{
    // Behind a page the editor keeps everything it has, but takes neither
    // the pointer nor the keyboard.
    const bool front = m_shell.destination() == PelquinDestination::editor;
    // Has to precede disabling the editor: Qt passes the focus of a widget being disabled on to
    // another control. With no focus widget isAncestorOf() is false, so clearFocus() isn't called
    // on null.
    if (!front && m_editor->isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
    m_editor->setEnabled(front);
    m_editor->setAttribute(Qt::WA_TransparentForMouseEvents, !front);
    // In front, typing goes into the script, not into the row or button
    // that brought the editor here.
    if (front && !m_editor->isAncestorOf(QApplication::focusWidget()))
        m_editor->setFocus(Qt::OtherFocusReason);
}

// Returns a holder without a parent; the scroll area takes it over, and the layouts make
// everything inside its children.
QWidget *PelquinWorkspace::pageColumn()
{
    auto *outer = new QWidget;
    outer->setObjectName(QStringLiteral("pageColumnHolder"));
    auto *centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(outer);
    column->setObjectName(QStringLiteral("pageColumn"));
    column->setMaximumWidth(columnMaximumWidth);
    // The zero-stretch spacers get nothing until the column reaches its maximum, then share the
    // rest: a 1200 px holder gives the column 1040 and each side 80, an 800 px one gives the
    // column everything.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(36, 36, 36, 36);
    stack->setSpacing(28);
    stack->addWidget(pageHeader());
    stack->addWidget(offlineBanner());
    stack->addWidget(pageContent());
    stack->addStretch(1);
    // Both set the first state of the widgets just built, and must wait until these sit in the
    // column: setVisible(true) on a widget without a parent opens it as a window.
    updateBanner();
    updateProgress();
    return outer;
}

QWidget *PelquinWorkspace::pageHeader()
{
    const PelquinDestination destination = m_shell.destination();
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("pageHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto *title = new ShellLabel(PelquinDestinations::label(destination), 25, QFont::DemiBold);
    // The label's constructor sets this font without tracking; here it is replaced by one with
    // letters 0.5 px closer.
    title->setFont(ShellLook::font(25, QFont::DemiBold, -0.5));
    title->setObjectName(QStringLiteral("pageTitle"));
    auto *subtitle = new ShellLabel(PelquinDestinations::subtitle(destination), 13, QFont::Normal,
                                    ShellLook::Ink::secondary);
    subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts);
    row->addStretch(1);
    auto *progress = new PelquinSpinner(m_shell.clock(), 16);
    progress->setObjectName(QStringLiteral("pageProgress"));
    row->addWidget(progress, 0, Qt::AlignTop);
    m_progress = progress;
    return header;
}

QWidget *PelquinWorkspace::offlineBanner()
{
    auto *banner = new QWidget;
    banner->setObjectName(QStringLiteral("offlineBanner"));
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ShellSymbol(QStringLiteral("wifi.slash"), 14, 16, ShellLook::Ink::secondary));
    auto *text = new ShellLabel(QString(), 13, QFont::Normal, ShellLook::Ink::secondary);
    text->setObjectName(QStringLiteral("offlineMessage"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    m_banner = banner;
    m_bannerText = text;
    return banner;
}

QWidget *PelquinWorkspace::pageContent()
{
    switch (m_shell.destination()) {
    case PelquinDestination::home:
        return homePage();
    case PelquinDestination::statistics: {
        // The callback holds the shell, not the page, because changing the destination hides the
        // page and schedules its deletion while the callback may still be running.
        PelquinShell *shell = &m_shell;
        QWidget *page = new PelquinStatistics(m_shell.activity(), m_shell.account(),
                                              [shell] { shell->setDestination(PelquinDestination::editor); });
        page->setObjectName(QStringLiteral("statisticsPage"));
        return page;
    }
    case PelquinDestination::settings:
        return settingsPage();
    case PelquinDestination::account:
        return accountPage();
    case PelquinDestination::editor:
        break;
    }
    return new QWidget;
}

QWidget *PelquinWorkspace::homePage()
{
    PelquinShell *shell = &m_shell;
    PelquinHome::Actions actions;
    actions.go = [shell](PelquinDestination destination) { shell->setDestination(destination); };
    auto *home = new PelquinHome(m_shell.account(), m_shell.activity(), m_shell.service(), std::move(actions));
    home->setObjectName(QStringLiteral("homePage"));
    return home;
}

QWidget *PelquinWorkspace::settingsPage()
{
    PelquinShell *shell = &m_shell;
    auto *page = new PelquinPreferences(
        m_shell.settings(), [shell] { return shell->appearance(); },
        [shell](const QString &value) { shell->setAppearance(value); },
        [shell] { shell->setShowPrompterSettings(true); });
    // The page is the receiver, so the connection ends with it and each new settings page connects
    // afresh.
    connect(shell, &PelquinShell::appearanceChanged, page, &PelquinPreferences::refresh);
    page->setObjectName(QStringLiteral("quickPreferences"));
    return page;
}

QWidget *PelquinWorkspace::accountPage()
{
    // The page signs out itself; afterwards the first-run screen comes back
    // and, once passed again, opens on the home page.
    QPointer<PelquinShell> shell(&m_shell);
    QWidget *page = new PelquinAccountPage(
        m_shell.account(), [shell] { if (shell) shell->setShowAuthentication(true); },
        [shell] {
            if (!shell)
                return;
            shell->setEnteredWorkspace(false);
            shell->setDestination(PelquinDestination::home);
        });
    page->setObjectName(QStringLiteral("accountPage"));
    return page;
}

void PelquinWorkspace::updateProgress()
{
    if (m_progress)
        m_progress->setVisible(m_shell.activity().isSyncing() || m_shell.account().isRestoring());
}

void PelquinWorkspace::updateBanner()
{
    // The text needs no check of its own: it is a child of the banner and is deleted with it.
    if (!m_banner)
        return;
    const QString message = m_shell.account().connectionMessage();
    m_bannerText->setText(message);
    m_banner->setVisible(!message.isEmpty());
}
