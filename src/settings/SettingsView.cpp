#include "settings/SettingsView.h"

#include "core/NotchSettings.h"
#include "overlay/ScreenGeometry.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "remote/ScreenProvider.h"
#include "style/PelquinSymbols.h"
#include "style/QrCodeImage.h"

#include <QButtonGroup>
#include <QCheckBox>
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

struct SettingsView::Remote
{
    QString name; // "browser" or "director": the prefix of the parts' object names
    QString description;
    QString switchLabel;
    bool (NotchSettings::*enabled)() const;
    void (NotchSettings::*setEnabled)(bool);
    quint16 (NotchSettings::*port)() const;
    void (NotchSettings::*setPort)(quint16);
    quint16 (NotchSettings::*otherPort)() const;
    QString note;
    bool *expanded;
    // The output's server: both listeners up, and its stop and start.
    struct Server
    {
        std::function<bool()> running;
        std::function<void()> stop;
        std::function<void()> start;

        template <class S> static Server of(S &server)
        {
            return {[&server] { return server.isRunning() && server.isPushRunning(); }, [&server] { server.stop(); },
                    [&server] { server.start(); }};
        }
    };
    Server server;
    std::function<QString()> address;
};

namespace {

constexpr int kQrFrame = 120;

QLabel *text(const QString &value, int points, QFont::Weight weight = QFont::Normal, bool secondary = true)
{
    auto *label = new QLabel(value);
    QFont font = label->font();
    font.setPointSize(points);
    font.setWeight(weight);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    return label;
}

QString portsText(quint16 port)
{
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
    if (!colour.isValid())
        colour = label->palette().color(QPalette::WindowText);
    icon->setPixmap(PelquinSymbols::icon(symbol, colour, 12, PelquinSymbols::Style::Editor).pixmap(12, 12));
    layout->addWidget(icon, 0, Qt::AlignTop);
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

// A row of checkable buttons, one per choice, that acts as a segmented control.
QWidget *segments(const QString &prefix, const QList<std::pair<QString, QString>> &choices, const QString &current,
                  std::function<void(const QString &)> choose)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *group = new QButtonGroup(row);
    for (const auto &choice : choices) {
        const QString &id = choice.first;
        auto *button = new QPushButton(choice.second, row);
        button->setObjectName(prefix + id);
        button->setCheckable(true);
        button->setChecked(id == current);
        group->addButton(button);
        QObject::connect(button, &QPushButton::clicked, row, [choose, id] { choose(id); });
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return row;
}

} // namespace

SettingsView::SettingsView(SettingsTab tab, Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_settings(*dependencies.settings)
    , m_browserServer(*dependencies.browserServer)
    , m_directorServer(*dependencies.directorServer)
    , m_screens(dependencies.screens ? *dependencies.screens : ScreenProvider::system())
    , m_localIPAddress(std::move(dependencies.localIPAddress))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("settingsView"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_localIP = host();
    m_directorLocalIP = host();

    // Rows that come and go with these make the view rebuild; the port only
    // updates the address in place, so typing in the port field goes on.
    for (auto signal : {&NotchSettings::externalDisplayModeChanged, &NotchSettings::mirrorAxisChanged,
                        &NotchSettings::externalScreenIDChanged, &NotchSettings::browserServerEnabledChanged,
                        &NotchSettings::directorModeEnabledChanged})
        connect(&m_settings, signal, this, &SettingsView::scheduleRebuild);
    connect(&m_settings, &NotchSettings::browserServerPortChanged, this, [this] {
        if (m_tab == SettingsTab::browser)
            refreshPort(browserAddress(), m_settings.browserServerPort());
    });
    connect(&m_settings, &NotchSettings::directorServerPortChanged, this, [this] {
        if (m_tab == SettingsTab::director)
            refreshPort(directorAddress(), m_settings.directorServerPort());
    });
    connect(&m_browserServer, &BrowserServer::runningChanged, this, &SettingsView::scheduleRebuild);
    connect(&m_directorServer, &DirectorServer::runningChanged, this, &SettingsView::scheduleRebuild);
    rebuild();
}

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
        if (value > 65535)
            return std::nullopt;
    }
    if (value < 1024 || value == 65535)
        return std::nullopt;
    return quint16(value);
}

bool SettingsView::portsOverlap(quint16 port, quint16 otherPort)
{
    return qAbs(int(port) - int(otherPort)) <= 1;
}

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
    return address(m_directorLocalIP, m_settings.directorServerPort(), m_directorServer.authToken());
}

QString SettingsView::host() const
{
    const std::optional<QString> ip = m_localIPAddress ? m_localIPAddress() : BrowserServer::localIPAddress();
    return ip && !ip->isEmpty() ? *ip : QStringLiteral("localhost");
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    refreshAddresses();
    if (m_tab == SettingsTab::external)
        refreshScreens();
    rebuild();
}

void SettingsView::refreshAddresses()
{
    if (m_tab == SettingsTab::browser)
        m_localIP = host();
    else if (m_tab == SettingsTab::director)
        m_directorLocalIP = host();
}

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
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Deferred: the signal may come from a control of the content being replaced.
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void SettingsView::rebuild()
{
    QWidget *content = nullptr;
    switch (m_tab) {
    case SettingsTab::external:
        content = externalSection();
        break;
    case SettingsTab::browser:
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
            QStringLiteral("Когда помощник начинает чтение, включается прокрутка за голосом."),
            &m_showDirectorAdvanced, Remote::Server::of(m_directorServer), [this] { return directorAddress(); }});
        break;
    }
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    m_layout->addWidget(content);
}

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
    layout->addWidget(segments(QStringLiteral("externalMode_"),
                               {{QStringLiteral("off"), QStringLiteral("Выключено")},
                                {QStringLiteral("teleprompter"), QStringLiteral("Обычный показ")},
                                {QStringLiteral("mirror"), QStringLiteral("Отражение")}},
                               rawValue(mode), [s](const QString &id) {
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
        layout->addWidget(text(QStringLiteral("Ось отражения"), 13, QFont::Medium, false));
        layout->addWidget(segments(QStringLiteral("mirrorAxis_"),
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
        layout->addWidget(text(QStringLiteral("Экран для показа"), 13, QFont::Medium, false));
        layout->addWidget(displayPicker());
    }
    layout->addStretch(1);
    return section;
}

QWidget *SettingsView::displayPicker()
{
    auto *picker = new QWidget;
    picker->setObjectName(QStringLiteral("displayPicker"));
    auto *layout = new QVBoxLayout(picker);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QList<QScreen *> screens;
    for (const QPointer<QScreen> &screen : m_availableScreens) {
        if (screen)
            screens.append(screen);
    }
    if (screens.isEmpty()) {
        QLabel *message = text(QStringLiteral("Внешние экраны не найдены. Подключите монитор или планшет как второй "
                                              "монитор."),
                               11);
        QWidget *notice = withSymbol(QStringLiteral("exclamationmark.triangle"), message, QColor(255, 149, 0));
        notice->setObjectName(QStringLiteral("noScreensNotice"));
        notice->setAttribute(Qt::WA_StyledBackground);
        notice->layout()->setContentsMargins(10, 10, 10, 10);
        notice->setStyleSheet(QStringLiteral("#noScreensNotice { background: rgba(255,149,0,20); border-radius: 8px; }"));
        layout->addWidget(notice);
    }
    const quint32 selected = m_settings.externalScreenID();
    NotchSettings *s = &m_settings;
    for (QScreen *screen : screens) {
        const quint32 id = ScreenGeometry::displayID(screen);
        const QRect frame = screen->geometry();
        const bool isSelected = id == selected;
        auto *row = new QPushButton(picker);
        row->setObjectName(QStringLiteral("screen_") + QString::number(id));
        row->setFlat(true);
        row->setCheckable(true);
        row->setChecked(isSelected);
        row->setText((isSelected ? QStringLiteral("✔ ") : QString()) + ScreenGeometry::displayName(screen) + u'\n'
                     + QString::number(frame.width()) + u'×' + QString::number(frame.height()));
        row->setStyleSheet(isSelected ? QStringLiteral("text-align: left; padding: 10px; border-radius: 8px; "
                                                       "background: palette(highlight); color: palette(highlighted-text);")
                                      : QStringLiteral("text-align: left; padding: 10px; border-radius: 8px; "
                                                       "background: rgba(0,0,0,10);"));
        connect(row, &QPushButton::clicked, this, [s, id] { s->setExternalScreenID(id); });
        layout->addWidget(row);
    }
    auto *refresh = new QPushButton(QStringLiteral("⟳ Обновить список экранов"), picker);
    refresh->setObjectName(QStringLiteral("refreshScreens"));
    refresh->setFlat(true);
    connect(refresh, &QPushButton::clicked, this, [this] {
        refreshScreens();
        scheduleRebuild();
    });
    layout->addWidget(refresh, 0, Qt::AlignLeft);
    return picker;
}

QWidget *SettingsView::remoteSection(const Remote &remote)
{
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
    auto *toggle = new QCheckBox(remote.switchLabel, section);
    toggle->setObjectName(remote.name + QStringLiteral("Switch"));
    toggle->setChecked((s->*remote.enabled)());
    connect(toggle, &QCheckBox::toggled, this, [s, setter = remote.setEnabled](bool on) { (s->*setter)(on); });
    layout->addWidget(toggle);

    if ((s->*remote.enabled)()) {
        layout->addWidget(divider());
        if (!remote.server.running()) {
            // A port taken by another program: an address here would lead nowhere.
            const quint16 port = (s->*remote.port)();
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
            if (!code.isNull()) {
                m_qrLabel = new QLabel(section);
                m_qrLabel->setObjectName(remote.name + QStringLiteral("QrCode"));
                m_qrLabel->setPixmap(roundedQr(code));
                m_qrLabel->setFixedSize(kQrFrame, kQrFrame);
                layout->addWidget(m_qrLabel, 0, Qt::AlignHCenter);
            }
            auto *row = new QFrame(section);
            row->setObjectName(remote.name + QStringLiteral("AddressRow"));
            row->setStyleSheet(QStringLiteral("#%1 { background: rgba(10,132,255,20); border-radius: 8px; }")
                                   .arg(row->objectName()));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(12, 12, 12, 12);
            rowLayout->setSpacing(10);
            // Plain text that wraps anywhere: the director's token makes one long word.
            m_addressLabel = new QTextEdit(row);
            m_addressLabel->setObjectName(remote.name + QStringLiteral("Address"));
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPointSize(14);
            mono.setWeight(QFont::DemiBold);
            m_addressLabel->setFont(mono);
            m_addressLabel->setReadOnly(true);
            m_addressLabel->setFrameShape(QFrame::NoFrame);
            m_addressLabel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_addressLabel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_addressLabel->setStyleSheet(QStringLiteral("background: transparent; color: palette(link);"));
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAnywhere);
            option.setAlignment(Qt::AlignHCenter);
            m_addressLabel->document()->setDefaultTextOption(option);
            m_addressLabel->document()->setDocumentMargin(0);
            QPalette palette = m_addressLabel->palette();
            palette.setColor(QPalette::Text, palette.color(QPalette::Link));
            m_addressLabel->setPalette(palette);
            m_addressLabel->setPlainText(address);
            QTextEdit *shownEdit = m_addressLabel;
            connect(m_addressLabel->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                    shownEdit, [shownEdit](const QSizeF &size) { shownEdit->setFixedHeight(qCeil(size.height())); });
            shownEdit->setFixedHeight(QFontMetrics(mono).lineSpacing());
            rowLayout->addWidget(m_addressLabel, 1);
            auto *copy = new QToolButton(row);
            copy->setObjectName(remote.name + QStringLiteral("CopyAddress"));
            copy->setIcon(PelquinSymbols::icon(QStringLiteral("doc.on.doc"), palette.color(QPalette::PlaceholderText), 14,
                                               PelquinSymbols::Style::Editor));
            copy->setToolTip(QStringLiteral("Скопировать адрес"));
            copy->setAutoRaise(true);
            connect(copy, &QToolButton::clicked, this, [shownEdit] {
                QClipboard *clipboard = QGuiApplication::clipboard();
                clipboard->clear();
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
        bool *expanded = remote.expanded;
        connect(disclosure, &QToolButton::clicked, this, [this, expanded] {
            *expanded = !*expanded;
            scheduleRebuild();
        });
        layout->addWidget(disclosure);
        if (*remote.expanded) {
            auto *advanced = new QWidget(section);
            auto *advancedLayout = new QVBoxLayout(advanced);
            advancedLayout->setContentsMargins(0, 8, 0, 0);
            advancedLayout->setSpacing(10);
            advancedLayout->addWidget(text(QStringLiteral("Порт"), 13, QFont::Medium, false));
            auto *portRow = new QHBoxLayout;
            portRow->setSpacing(8);
            auto *field = new QLineEdit(QString::number((s->*remote.port)()), advanced);
            field->setObjectName(remote.name + QStringLiteral("Port"));
            field->setPlaceholderText(QStringLiteral("Порт"));
            field->setFixedWidth(80);
            connect(field, &QLineEdit::textEdited, this,
                    [s, port = remote.setPort, other = remote.otherPort](const QString &typed) {
                        const std::optional<quint16> value = portFromText(typed);
                        // Both outputs need their own pair of ports.
                        if (value && !portsOverlap(*value, (s->*other)()))
                            (s->*port)(*value);
                    });
            portRow->addWidget(field);
            portRow->addWidget(text(QStringLiteral("После изменения перезапустите подключение"), 11));
            auto *restartButton = new QPushButton(QStringLiteral("Перезапустить"), advanced);
            restartButton->setObjectName(remote.name + QStringLiteral("Restart"));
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
            m_portsLine = text(portsText(port), 11);
            m_portsLine->setObjectName(remote.name + QStringLiteral("Ports"));
            advancedLayout->addWidget(withSymbol(QStringLiteral("info.circle"), m_portsLine));
            layout->addWidget(advanced);
        }
    }
    layout->addStretch(1);
    return section;
}
