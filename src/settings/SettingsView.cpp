/*
 * Builds the connection settings for one tab: the external display with its mirror axis and screen
 * list, or the browser or director output with switch, address, QR code and port. A control writes
 * its choice to the settings object, the change signal schedules a rebuild, and the rebuild makes
 * fresh widgets from the stored values. Rebuilds from signals are deferred and merged, since the
 * sender may be a widget about to be replaced. A port change is the exception: it updates the
 * shown parts in place. Both remote outputs share one builder, fed with a description of what
 * differs.
 */
#include "settings/SettingsView.h"

#include "core/NotchSettings.h"
#include "overlay/ScreenGeometry.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/ScreenProvider.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSegmentedControl.h"
#include "style/PelquinSwitch.h"
#include "style/PelquinSymbols.h"
#include "style/QrCodeImage.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QAbstractTextDocumentLayout>
#include <QTextEdit>
#include <QTimer>
#include <QtMath>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

// What differs between the two remote outputs, so that remoteSection() can build either. Settings
// are reached through member pointers, called as (s->*remote.port)(). The struct is a temporary of
// rebuild() and is gone by the time a control is used, so a lambda must copy the parts it needs
// and not refer to the struct.
struct SettingsView::Remote
{
    QString name; // "browser" or "director": the prefix of the parts' object names
    QString description;
    QString switchLabel;
    bool (NotchSettings::*enabled)() const;
    void (NotchSettings::*setEnabled)(bool);
    quint16 (NotchSettings::*port)() const;
    void (NotchSettings::*setPort)(quint16);
    // The port of the other output, which a port typed here must keep clear of; see
    // portsOverlap().
    quint16 (NotchSettings::*otherPort)() const;
    QString note;
    // Points to a flag of the view, which outlives this struct and keeps the advanced part open
    // across rebuilds.
    bool *expanded;
    // The output's server: both listeners up, and its stop and start.
    struct Server
    {
        std::function<bool()> running;
        std::function<void()> stop;
        std::function<void()> start;

        // Hides the server's type behind three functions. They hold a reference, so the server
        // must outlive the copies kept by the controls.
        template <class S>
        static Server of(S &server)
        {
            return {[&server] { return server.isRunning() && server.isPushRunning(); }, [&server] { server.stop(); },
                    [&server] { server.start(); }};
        }
    };
    Server server;
    // A function and not a text: the address is made when the section needs it, which is when the
    // server runs.
    std::function<QString()> address;
};

namespace {

// Side of the QR code in pixels, shared by the picture and the fixed size of its label so that the
// two agree.
constexpr int kQrFrame = 120;

// A text of the section in the preferences page's type: sizes in pixels,
// notes in the page's secondary ink (the view is built again when the
// appearance changes).
QLabel *text(const QString &value, int pixels, QFont::Weight weight = QFont::Normal, bool secondary = true)
{
    auto *label = new QLabel(value);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, PelquinPalette::secondary(palette));
        label->setPalette(palette);
    }
    return label;
}

QString portsText(quint16 port)
{
    // The WebSocket port is the HTTP port plus one: 8080 gives 8080 and 8081. This is why
    // portFromText() refuses 65535, which has no next port.
    return QStringLiteral("Порты: %1 (HTTP) и %2 (WebSocket).").arg(port).arg(int(port) + 1);
}

// A symbol before a label, in the label's colour.
QWidget *withSymbol(const QString &symbol, QLabel *label, QColor colour = QColor())
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(row);
    icon->setFixedWidth(12);
    // Without a colour the icon takes the ink the label has at this moment, so the label's palette
    // must be set before the call.
    if (!colour.isValid())
        colour = label->palette().color(QPalette::WindowText);
    icon->setPixmap(PelquinSymbols::icon(symbol, colour, 12, PelquinSymbols::Style::Editor).pixmap(12, 12));
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The layout makes the label a child of the row, so it goes with the row; a caller may keep
    // the pointer for later updates, as is done for the ports line.
    layout->addWidget(label, 1);
    return row;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPixmap roundedQr(const QImage &code)
{
    return roundedQrPixmap(code, kQrFrame, 6);
}

// A segmented control over choices (id, title), the current id chosen.
QWidget *segments(const QString &name, const QList<std::pair<QString, QString>> &choices, const QString &current,
                  std::function<void(const QString &)> choose)
{
    QStringList titles;
    // Stays -1 when no choice has the current id, and the control is given that value.
    int chosen = -1;
    for (const auto &[id, title] : choices) {
        if (id == current)
            chosen = int(titles.size());
        titles << title;
    }
    auto *control = new PelquinSegmentedControl(titles);
    control->setObjectName(name);
    control->setCurrent(chosen);
    // Connected after setCurrent(), so showing the stored choice cannot write it back. The list
    // and the callback are copied, because the caller's own are gone when the user picks a
    // segment.
    QObject::connect(control, &PelquinSegmentedControl::chosen, control, [choose, choices](int index) {
        if (index >= 0 && index < choices.size())
            choose(choices.at(index).first);
    });
    return control;
}

// One screen of the list: the display symbol, its name and size, and a
// check mark while it is the chosen one, on a rounded fill (the accent's
// while chosen).
class ScreenRow : public QAbstractButton
{
public:
    ScreenRow(const QString &name, const QSize &size, QWidget *parent) : QAbstractButton(parent), m_size(size)
    {
        setCheckable(true);
        // This text is not what is painted: paintEvent() draws the name from accessibleName() and
        // the size from m_size, so a changed name has to go there as well.
        setText(name + u'\n' + QString::number(size.width()) + u'×' + QString::number(size.height()));
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Padding 10, name 16, gap 1, size 13, padding 10: 50 pixels. paintEvent() places its
        // lines by the same numbers, so they must change together.
        setFixedHeight(10 + 16 + 1 + 13 + 10);
    }

    QSize sizeHint() const override { return {240, height()}; }

protected:
    // The row shows the stored choice; a click only asks for it.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette &colours = palette();
        const bool chosen = isChecked();
        QColor fill = chosen ? PelquinPalette::accent() : colours.color(QPalette::WindowText);
        // Only a tint, 10 percent of the accent or 4 percent of the text colour, so the writing on
        // it stays readable in light and dark.
        fill.setAlphaF(chosen ? 0.1f : 0.04f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        if (hasFocus()) {
            p.setPen(QPen(PelquinPalette::accent(), 1.5));
            p.setBrush(Qt::NoBrush);
            // Drawn one pixel inside the row: a line centred on the widget's edge would lose its
            // outer half.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        const QColor accent = PelquinPalette::link(colours);
        // The symbol stands in a column 24 pixels wide after the padding of 10: 2 pixels free, 20
        // of symbol, 2 free. In a row of 50 pixels its top is at (50 - 18) / 2 = 16.
        PelquinSymbols::draw(p, QStringLiteral("display"), QRectF(10 + 2, (height() - 18) / 2.0, 20, 18),
                             chosen ? accent : PelquinPalette::secondary(colours), PelquinSymbols::Style::Editor);
        const double textLeft = 10 + 24 + 10;
        QFont name = font();
        name.setPixelSize(12);
        name.setWeight(QFont::DemiBold);
        QFont detail = font();
        detail.setPixelSize(10);
        // The text ends before the right padding and, in a chosen row, also before the check mark
        // of 14 and its gap of 10. A row 240 wide gives 230, or 206 when chosen; with the text
        // starting at 44 the name has 186 or 162 pixels before it is elided.
        const double right = width() - 10 - (chosen ? 14 + 10 : 0);
        p.setFont(name);
        p.setPen(chosen ? accent : colours.color(QPalette::WindowText));
        p.drawText(QRectF(textLeft, 10, right - textLeft, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(name).elidedText(accessibleName(), Qt::ElideRight, int(right - textLeft)));
        p.setFont(detail);
        p.setPen(PelquinPalette::secondary(colours));
        p.drawText(QRectF(textLeft, 10 + 16 + 1, right - textLeft, 13), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(m_size.width()) + u'×' + QString::number(m_size.height()));
        if (chosen)
            PelquinSymbols::draw(p, QStringLiteral("checkmark.circle.fill"),
                                 QRectF(width() - 10 - 14, (height() - 14) / 2.0, 14, 14), accent,
                                 PelquinSymbols::Style::Overlay);
    }

private:
    QSize m_size;
};

} // namespace

// The settings and both servers are used by reference: their pointers must not be null, and the
// objects must outlive the view. A null screens falls back to the system's provider, and an empty
// localIPAddress makes host() ask BrowserServer.
SettingsView::SettingsView(SettingsTab tab, Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_tab(tab), m_settings(*dependencies.settings), m_browserServer(*dependencies.browserServer),
      m_directorServer(*dependencies.directorServer),
      m_screens(dependencies.screens ? *dependencies.screens : ScreenProvider::system()),
      m_localIPAddress(std::move(dependencies.localIPAddress)), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("settingsView"));
    m_builtDark = PelquinPalette::isDark();
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Both hosts are set before the first rebuild(), which puts one of them into the address.
    // Later refreshes renew the one that belongs to the shown tab.
    m_localIP = host();
    m_directorLocalIP = host();

    // Rows that come and go with these make the view rebuild; the port only
    // updates the address in place, so typing in the port field goes on.
    for (auto signal : {&NotchSettings::externalDisplayModeChanged, &NotchSettings::mirrorAxisChanged,
                        &NotchSettings::externalScreenIDChanged, &NotchSettings::browserServerEnabledChanged,
                        &NotchSettings::directorModeEnabledChanged})
        connect(&m_settings, signal, this, &SettingsView::scheduleRebuild);
    // Either port can change while another tab is shown, so both handlers check the tab first: the
    // address, code and ports line on screen belong to the shown output.
    connect(&m_settings, &NotchSettings::browserServerPortChanged, this, [this] {
        if (m_tab == SettingsTab::browser)
            refreshPort(browserAddress(), m_settings.browserServerPort());
    });
    connect(&m_settings, &NotchSettings::directorServerPortChanged, this, [this] {
        if (m_tab == SettingsTab::director)
            refreshPort(directorAddress(), m_settings.directorServerPort());
    });
    // The running state decides between the address and the failure text, so a server that goes up
    // or down needs a rebuild too.
    connect(&m_browserServer, &BrowserServer::runningChanged, this, &SettingsView::scheduleRebuild);
    connect(&m_directorServer, &DirectorServer::runningChanged, this, &SettingsView::scheduleRebuild);
    // Called directly, so the view has its content before it is first shown.
    rebuild();
}

// Accepts 1024 to 65534 in ASCII digits, with one plus sign allowed in front: "+8080" gives 8080,
// while "80", "80a", " 8080" and "65535" give nullopt. The upper end leaves room for the WebSocket
// port, one higher.
std::optional<quint16> SettingsView::portFromText(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(u'+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + quint32(c.unicode() - u'0');
        // Checked after each digit, so a text of any length cannot overflow: the value is at most
        // 65535 before a step, and 65535 * 10 + 9 = 655359 fits easily.
        if (value > 65535)
            return std::nullopt;
    }
    if (value < 1024 || value == 65535)
        return std::nullopt;
    return quint16(value);
}

// An output takes its port and the next one, so two outputs collide when their numbers are less
// than two apart: 8080 and 8081 both need 8081, while 8080 and 8082 share nothing.
bool SettingsView::portsOverlap(quint16 port, quint16 otherPort)
{
    return qAbs(int(port) - int(otherPort)) <= 1;
}

// One form of address for both outputs; the director's is the one given a token.
QString SettingsView::address(const QString &host, quint16 port, const QString &token)
{
    return DirectorServer::pageAddress(host, port, token);
}

QString SettingsView::browserAddress() const
{
    return address(m_localIP, m_settings.browserServerPort());
}

QString SettingsView::directorAddress() const
{
    // The token is asked for on each call, so a rebuild shows the one the server has now.
    return address(m_directorLocalIP, m_settings.directorServerPort(), m_directorServer.authToken());
}

// A lookup handed in goes before the server's own. A missing or empty result becomes localhost,
// which leads to this machine alone and not to it from another device.
QString SettingsView::host() const
{
    const std::optional<QString> ip = m_localIPAddress ? m_localIPAddress() : BrowserServer::localIPAddress();
    return ip && !ip->isEmpty() ? *ip : QStringLiteral("localhost");
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. The content was not hidden by the program then, and it is left as it is.
    if (event->spontaneous())
        return;
    // Addresses and screens come before the rebuild, which only reads the stored results. Both may
    // have changed while the view was hidden.
    refreshAddresses();
    if (m_tab == SettingsTab::external)
        refreshScreens();
    // Run at once, so outdated content does not appear first. If refreshScreens() stored a new
    // screen id, the settings' signal may bring a second, deferred rebuild.
    rebuild();
}

void SettingsView::refreshAddresses()
{
    if (m_tab == SettingsTab::browser)
        m_localIP = host();
    else if (m_tab == SettingsTab::director)
        m_directorLocalIP = host();
}

// Lists the screens other than the main one. A stored id of 0 counts as no choice, and the first
// listed screen is then stored. Another id is kept even when no listed screen has it, and the
// picker then marks no row.
void SettingsView::refreshScreens()
{
    QScreen *main = m_screens.mainScreen();
    m_availableScreens.clear();
    for (QScreen *screen : m_screens.screens()) {
        if (screen != main)
            m_availableScreens.append(screen);
    }
    if (m_settings.externalScreenID() == 0 && !m_availableScreens.isEmpty() && m_availableScreens.first())
        m_settings.setExternalScreenID(ScreenGeometry::displayID(m_availableScreens.first()));
}

// Updates whichever parts the last rebuild made. A pointer is null when its widget was left out:
// no address while the server is down, no code when none could be made, no ports line while the
// advanced part is folded.
void SettingsView::refreshPort(const QString &address, quint16 port)
{
    if (m_addressLabel)
        m_addressLabel->setPlainText(address);
    if (m_qrLabel) {
        const QImage code = qrCodeImage(address);
        if (!code.isNull())
            m_qrLabel->setPixmap(roundedQr(code));
    }
    if (m_portsLine)
        m_portsLine->setText(portsText(port));
}

void SettingsView::scheduleRebuild()
{
    // Several signals in one turn of the event loop end in a single rebuild, for example when a
    // switch changes a setting and a server's state follows.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Deferred: the signal may come from a control of the content being replaced.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a signal sent while it runs schedules another one and is
        // not lost. The view is the timer's context object: if it is destroyed first, the call is
        // dropped.
        m_rebuildPending = false;
        rebuild();
    });
}

void SettingsView::rebuild()
{
    // The new content is made in full while the old one is still in place; the swap follows below.
    QWidget *content = nullptr;
    switch (m_tab) {
    case SettingsTab::external:
        content = externalSection();
        break;
    case SettingsTab::browser:
        // The empty note leaves out the info row. The last of the port pointers is the director's
        // port here and the browser's port in the other case, so each output is checked against
        // its counterpart.
        content = remoteSection(Remote{
            QStringLiteral("browser"),
            QStringLiteral("Отсканируйте QR-код или откройте адрес в браузере телефона или телевизора. Устройства "
                           "должны быть в одной сети Wi-Fi."),
            QStringLiteral("Подключение через браузер"), &NotchSettings::browserServerEnabled,
            &NotchSettings::setBrowserServerEnabled, &NotchSettings::browserServerPort,
            &NotchSettings::setBrowserServerPort, &NotchSettings::directorServerPort, QString(), &m_showAdvanced,
            Remote::Server::of(m_browserServer), [this] { return browserAddress(); }});
        break;
    case SettingsTab::director:
        content = remoteSection(Remote{
            QStringLiteral("director"),
            QStringLiteral("Помощник сможет управлять текстом в браузере в реальном времени. Пока режим включён, "
                           "редактор в приложении недоступен."),
            QStringLiteral("Режим помощника"), &NotchSettings::directorModeEnabled,
            &NotchSettings::setDirectorModeEnabled, &NotchSettings::directorServerPort,
            &NotchSettings::setDirectorServerPort, &NotchSettings::browserServerPort,
            QStringLiteral("Когда помощник начинает чтение, включается прокрутка за голосом."), &m_showDirectorAdvanced,
            Remote::Server::of(m_directorServer), [this] { return directorAddress(); }});
        break;
    }
    // The control that had the keyboard keeps it in the new content: the
    // view holds it while the old content goes.
    QString focusedName;
    QWidget *focused = QApplication::focusWidget();
    if (m_content && focused && m_content->isAncestorOf(focused)) {
        // The control is found again by object name, since the widget itself is about to go. A
        // control keeps the keyboard only if its name is the same in every rebuild; without a
        // name, or when the new content has no such control, the keyboard stays with the view.
        focusedName = focused->objectName();
        setFocus(Qt::OtherFocusReason);
    }
    if (m_content) {
        // Taken out and hidden at once, so old and new content are not seen together, but deleted
        // later, because code of one of its widgets may still be running.
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    m_layout->addWidget(content);
    if (!focusedName.isEmpty()) {
        if (QWidget *again = content->findChild<QWidget *>(focusedName); again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus(Qt::OtherFocusReason);
    }
}

void SettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The colours of the sections are taken when they are made: a change
    // between light and dark makes them anew.
    if ((event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        && m_builtDark != PelquinPalette::isDark()) {
        // Stored at once and not in the rebuild: one switch can bring both kinds of event, and the
        // second then finds nothing changed.
        m_builtDark = PelquinPalette::isDark();
        scheduleRebuild();
    }
}

// The rows follow the stored mode: off has the mode choice and the status, the plain display adds
// the screen picker, and mirroring adds the axis and the picker. The handlers just write to the
// settings, whose signals bring the rebuild that shows or drops rows.
QWidget *SettingsView::externalSection()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("section_external"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    const ExternalDisplayMode mode = m_settings.externalDisplayMode();
    layout->addWidget(text(QStringLiteral("Показывайте суфлёр на внешнем мониторе или на планшете, подключённом как "
                                          "второй монитор."),
                           11));
    NotchSettings *s = &m_settings;
    layout->addWidget(segments(QStringLiteral("externalMode"),
                               {{QStringLiteral("off"), QStringLiteral("Выключено")},
                                {QStringLiteral("teleprompter"), QStringLiteral("Обычный показ")},
                                {QStringLiteral("mirror"), QStringLiteral("Отражение")}},
                               rawValue(mode), [s](const QString &id) {
                                   // The ids are the raw values of the enum: the same text marks
                                   // the current segment above and is turned back into a value
                                   // here. An id the enum does not know changes nothing.
                                   if (const auto value = fromRawValue<ExternalDisplayMode>(id))
                                       s->setExternalDisplayMode(*value);
                               }));
    QLabel *status = text(mode == ExternalDisplayMode::off
                              ? QStringLiteral("Показ на внешнем экране выключен.")
                              : QStringLiteral("Текст появится на выбранном экране во время выступления."),
                          11);
    status->setObjectName(QStringLiteral("externalStatus"));
    layout->addWidget(status);
    if (mode == ExternalDisplayMode::mirror) {
        layout->addWidget(divider());
        layout->addWidget(text(QStringLiteral("Ось отражения"), 12, QFont::Medium, false));
        layout->addWidget(segments(QStringLiteral("mirrorAxis"),
                                   {{QStringLiteral("horizontal"), QStringLiteral("По горизонтали")},
                                    {QStringLiteral("vertical"), QStringLiteral("По вертикали")},
                                    {QStringLiteral("both"), QStringLiteral("По обеим осям")}},
                                   rawValue(m_settings.mirrorAxis()), [s](const QString &id) {
                                       if (const auto value = fromRawValue<MirrorAxis>(id))
                                           s->setMirrorAxis(*value);
                                   }));
        layout->addWidget(text(QStringLiteral("Отражение нужно для оптического суфлёра с зеркалом."), 11));
    }
    if (mode != ExternalDisplayMode::off) {
        layout->addWidget(divider());
        layout->addWidget(text(QStringLiteral("Экран для показа"), 12, QFont::Medium, false));
        layout->addWidget(displayPicker());
    }
    // Takes up the spare height, so the rows stay together at the top.
    layout->addStretch(1);
    return section;
}

// Shows the list that refreshScreens() stored and does not look for screens itself, so that has to
// run first for a current list.
QWidget *SettingsView::displayPicker()
{
    auto *picker = new QWidget;
    picker->setObjectName(QStringLiteral("displayPicker"));
    auto *layout = new QVBoxLayout(picker);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QList<QScreen *> screens;
    for (const QPointer<QScreen> &screen : m_availableScreens) {
        // A screen can be unplugged after the list was made; Qt then deletes its QScreen and the
        // guarded pointer turns null.
        if (screen)
            screens.append(screen);
    }
    // The notice takes the place of the rows, while the refresh button below is made in both
    // cases, so a monitor plugged in later can be found from here.
    if (screens.isEmpty()) {
        QLabel *message = text(QStringLiteral("Внешние экраны не найдены. Подключите монитор или планшет как второй "
                                              "монитор."),
                               11);
        QWidget *notice = withSymbol(QStringLiteral("exclamationmark.triangle"), message, QColor(255, 149, 0));
        notice->setObjectName(QStringLiteral("noScreensNotice"));
        notice->setAttribute(Qt::WA_StyledBackground);
        notice->layout()->setContentsMargins(10, 10, 10, 10);
        // The selector names this one widget, so the fill is not repeated behind the icon and the
        // label inside it.
        notice->setStyleSheet(
            QStringLiteral("#noScreensNotice { background: rgba(255,149,0,20); border-radius: 8px; }"));
        layout->addWidget(notice);
    }
    const quint32 selected = m_settings.externalScreenID();
    NotchSettings *s = &m_settings;
    for (QScreen *screen : screens) {
        const quint32 id = ScreenGeometry::displayID(screen);
        // The size of geometry() is in device-independent pixels: a panel of 3840×2160 at a scale
        // of 2 is listed as 1920×1080.
        auto *row = new ScreenRow(ScreenGeometry::displayName(screen), screen->geometry().size(), picker);
        row->setObjectName(QStringLiteral("screen_") + QString::number(id));
        // The mark is set here alone. A click does not move it, as the row's nextCheckState() does
        // nothing; it stores the id, and the rebuild that follows marks the new row.
        row->setChecked(id == selected);
        // The id is captured and not the screen, which may be gone by the time of the click.
        connect(row, &QAbstractButton::clicked, this, [s, id] { s->setExternalScreenID(id); });
        layout->addWidget(row);
    }
    auto *refresh = new QPushButton(QStringLiteral("Обновить список экранов"), picker);
    refresh->setObjectName(QStringLiteral("refreshScreens"));
    refresh->setFlat(true);
    refresh->setCursor(Qt::PointingHandCursor);
    QFont refreshFont = refresh->font();
    refreshFont.setPixelSize(11);
    refreshFont.setWeight(QFont::Medium);
    refresh->setFont(refreshFont);
    const QColor secondary = PelquinPalette::secondary(palette());
    refresh->setIcon(
        PelquinSymbols::icon(QStringLiteral("arrow.clockwise"), secondary, 11, PelquinSymbols::Style::Editor));
    refresh->setIconSize(QSize(11, 11));
    QPalette refreshPalette = refresh->palette();
    refreshPalette.setColor(QPalette::ButtonText, secondary);
    refresh->setPalette(refreshPalette);
    connect(refresh, &QPushButton::clicked, this, [this] {
        refreshScreens();
        // Asked for here as well, because a changed list on its own signals nothing. It has to be
        // deferred, since this button is part of the content being replaced.
        scheduleRebuild();
    });
    layout->addWidget(refresh, 0, Qt::AlignLeft);
    return picker;
}

// The section has three states: switched off, with description and switch alone; on but not
// running, with the failure text; on and running, with code, address and copy button. The advanced
// part is offered in both states that are on, so the port can still be changed when it is taken.
QWidget *SettingsView::remoteSection(const Remote &remote)
{
    // These point into the content about to be replaced. They are cleared first because the
    // branches below may not make the widgets again, and refreshPort() would then write to deleted
    // ones.
    m_addressLabel = nullptr;
    m_qrLabel = nullptr;
    m_portsLine = nullptr;
    // No scroll view of its own: the preferences page around it scrolls, and
    // a nested one without indicators would hide the lower rows.
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("section_") + remote.name);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    layout->addWidget(text(remote.description, 11));

    NotchSettings *s = &m_settings;
    auto *toggle = new PelquinSwitch(remote.switchLabel, section);
    toggle->setObjectName(remote.name + QStringLiteral("Switch"));
    // Set before the connection is made, so showing the stored state does not write it back.
    toggle->setChecked((s->*remote.enabled)());
    // The setter is copied out of remote, which no longer exists when the switch is used.
    connect(toggle, &QAbstractButton::toggled, this, [s, setter = remote.setEnabled](bool on) { (s->*setter)(on); });
    layout->addWidget(toggle);

    if ((s->*remote.enabled)()) {
        layout->addWidget(divider());
        if (!remote.server.running()) {
            // A port taken by another program: an address here would lead nowhere.
            const quint16 port = (s->*remote.port)();
            // Names both ports, as either may be the one taken: a port of 8080 is reported as 8080
            // and 8081.
            QLabel *status = text(QStringLiteral("Не удалось открыть порты %1 и %2: они заняты другой программой. "
                                                 "Выберите другой порт и перезапустите подключение.")
                                      .arg(port)
                                      .arg(int(port) + 1),
                                  11, QFont::Normal, false);
            status->setObjectName(remote.name + QStringLiteral("Status"));
            layout->addWidget(status);
        } else {
            const QString address = remote.address();
            const QImage code = qrCodeImage(address);
            // Without a code the address row stands alone, and m_qrLabel stays null for
            // refreshPort().
            if (!code.isNull()) {
                m_qrLabel = new QLabel(section);
                m_qrLabel->setObjectName(remote.name + QStringLiteral("QrCode"));
                m_qrLabel->setPixmap(roundedQr(code));
                m_qrLabel->setFixedSize(kQrFrame, kQrFrame);
                layout->addWidget(m_qrLabel, 0, Qt::AlignHCenter);
            }
            auto *row = new QFrame(section);
            row->setObjectName(remote.name + QStringLiteral("AddressRow"));
            // The object name goes into the selector, giving #browserAddressRow for the browser
            // output, so the fill stays on the frame and off the field and button inside it.
            row->setStyleSheet(
                QStringLiteral("#%1 { background: rgba(10,132,255,20); border-radius: 8px; }").arg(row->objectName()));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(12, 12, 12, 12);
            rowLayout->setSpacing(10);
            // Plain text that wraps anywhere: the director's token makes one long word.
            m_addressLabel = new QTextEdit(row);
            m_addressLabel->setObjectName(remote.name + QStringLiteral("Address"));
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(14);
            mono.setWeight(QFont::DemiBold);
            m_addressLabel->setFont(mono);
            m_addressLabel->setReadOnly(true);
            m_addressLabel->setFrameShape(QFrame::NoFrame);
            // No scroll bars are needed, as the height follows the text through the connection
            // below.
            m_addressLabel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_addressLabel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_addressLabel->setStyleSheet(QStringLiteral("background: transparent; color: palette(link);"));
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAnywhere);
            option.setAlignment(Qt::AlignHCenter);
            m_addressLabel->document()->setDefaultTextOption(option);
            // The document's own margin would add to the 12 pixels of the row and to the height of
            // the field.
            m_addressLabel->document()->setDocumentMargin(0);
            QPalette palette = m_addressLabel->palette();
            palette.setColor(QPalette::Text, palette.color(QPalette::Link));
            m_addressLabel->setPalette(palette);
            m_addressLabel->setPlainText(address);
            // A local copy for the lambdas: the member is cleared at the next rebuild, while this
            // field lives as long as the copy button beside it.
            QTextEdit *shownEdit = m_addressLabel;
            // A text edit does not grow with its text, and the number of lines depends on the
            // width it gets, so the height is taken from the laid-out document. Rounding up keeps
            // the last line whole: 33.4 becomes 34.
            connect(m_addressLabel->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                    shownEdit, [shownEdit](const QSizeF &size) { shownEdit->setFixedHeight(qCeil(size.height())); });
            // One line to start with, until the layout reports its size.
            shownEdit->setFixedHeight(QFontMetrics(mono).lineSpacing());
            rowLayout->addWidget(m_addressLabel, 1);
            auto *copy = new QToolButton(row);
            copy->setObjectName(remote.name + QStringLiteral("CopyAddress"));
            copy->setIcon(PelquinSymbols::icon(QStringLiteral("doc.on.doc"), PelquinPalette::secondary(palette), 14,
                                               PelquinSymbols::Style::Editor));
            copy->setToolTip(QStringLiteral("Скопировать адрес"));
            copy->setAutoRaise(true);
            connect(copy, &QToolButton::clicked, this, [shownEdit] {
                QClipboard *clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                // Read from the field at the click, so a port changed since the section was built
                // is included. The wrapping is visual and puts no line breaks into the copied
                // text.
                clipboard->setText(shownEdit->toPlainText());
            });
            rowLayout->addWidget(copy);
            layout->addWidget(row);
        }
        if (!remote.note.isEmpty())
            layout->addWidget(withSymbol(QStringLiteral("info.circle"), text(remote.note, 11)));

        auto *disclosure = new QToolButton(section);
        disclosure->setObjectName(remote.name + QStringLiteral("Advanced"));
        disclosure->setText(QStringLiteral("Дополнительные параметры"));
        disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        disclosure->setArrowType(*remote.expanded ? Qt::DownArrow : Qt::RightArrow);
        disclosure->setAutoRaise(true);
        // The pointer to the view's flag is copied, as remote is gone by the time of the click.
        bool *expanded = remote.expanded;
        connect(disclosure, &QToolButton::clicked, this, [this, expanded] {
            *expanded = !*expanded;
            // The flag outlasts the rebuild, which reads it to make or leave out the advanced part
            // and to turn the arrow.
            scheduleRebuild();
        });
        layout->addWidget(disclosure);
        if (*remote.expanded) {
            auto *advanced = new QWidget(section);
            auto *advancedLayout = new QVBoxLayout(advanced);
            advancedLayout->setContentsMargins(0, 8, 0, 0);
            advancedLayout->setSpacing(10);
            advancedLayout->addWidget(text(QStringLiteral("Порт"), 12, QFont::Medium, false));
            auto *portRow = new QHBoxLayout;
            portRow->setSpacing(8);
            auto *field = new QLineEdit(QString::number((s->*remote.port)()), advanced);
            field->setObjectName(remote.name + QStringLiteral("Port"));
            field->setPlaceholderText(QStringLiteral("Порт"));
            field->setFixedWidth(80);
            // textEdited reports typing, not text set by code. Every acceptable port is stored at
            // once: typing 8080 stores nothing at 8, 80 and 808, while typing 12345 stores 1234 on
            // the way, unless it overlaps the other output. This is why a port change must not
            // rebuild the section: the field would be replaced under the user's fingers.
            connect(field, &QLineEdit::textEdited, this,
                    [s, port = remote.setPort, other = remote.otherPort](const QString &typed) {
                        // A refused text stays in the field, and the settings keep the last port
                        // that was accepted.
                        const std::optional<quint16> value = portFromText(typed);
                        // Both outputs need their own pair of ports.
                        if (value && !portsOverlap(*value, (s->*other)()))
                            (s->*port)(*value);
                    });
            portRow->addWidget(field);
            portRow->addWidget(text(QStringLiteral("После изменения перезапустите подключение"), 11));
            auto *restartButton = new QPushButton(QStringLiteral("Перезапустить"), advanced);
            restartButton->setObjectName(remote.name + QStringLiteral("Restart"));
            // The three server functions are copied into the lambda. After the restart the host is
            // looked up again, and the rebuild is asked for here, so the outcome shows whether or
            // not the server signals a change.
            connect(restartButton, &QPushButton::clicked, this, [this, server = remote.server] {
                server.stop();
                server.start();
                refreshAddresses();
                scheduleRebuild();
            });
            portRow->addWidget(restartButton);
            portRow->addStretch(1);
            advancedLayout->addLayout(portRow);
            const quint16 port = (s->*remote.port)();
            // Kept in a member so that refreshPort() can renew the line while the user types in
            // the field above it.
            m_portsLine = text(portsText(port), 11);
            m_portsLine->setObjectName(remote.name + QStringLiteral("Ports"));
            advancedLayout->addWidget(withSymbol(QStringLiteral("info.circle"), m_portsLine));
            layout->addWidget(advanced);
        }
    }
    layout->addStretch(1);
    return section;
}
