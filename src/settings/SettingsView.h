#pragma once

#include "settings/SettingsTab.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class BrowserServer;
class DirectorServer;
class NotchSettings;
class QLabel;
class QScreen;
class QTextEdit;
class QVBoxLayout;
class ScreenProvider;

// The settings of one output that carries a reading session beyond the
// prompter window: the external display, the browser view or the director.
// The preferences page shows one at a time and makes a new one when the
// chosen connection changes. Every control writes straight into the
// settings; the view itself keeps only the screen list, the two address
// hosts and whether the advanced parts are open. Main thread only.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    struct Dependencies
    {
        NotchSettings *settings = nullptr;          // not null
        BrowserServer *browserServer = nullptr;     // not null
        DirectorServer *directorServer = nullptr;   // not null
        ScreenProvider *screens = nullptr;          // null: ScreenProvider::system()
        // The computer's address on the local network; null or none: "localhost".
        std::function<std::optional<QString>()> localIPAddress;
    };

    SettingsView(SettingsTab tab, Dependencies dependencies, QWidget *parent = nullptr);

    SettingsTab tab() const { return m_tab; }

    // What typing `text` into a port field writes: a port of 1024 to 65534
    // (an optional "+", ASCII digits only, leading zeros allowed), else none.
    static std::optional<quint16> portFromText(const QString &text);
    // Whether an output may take `port` (and port + 1) while the other
    // output is set to `otherPort` (and otherPort + 1): the pairs must not meet.
    static bool portsOverlap(quint16 port, quint16 otherPort);
    // "http://host:port", with "/#token" when a token is given.
    static QString address(const QString &host, quint16 port, const QString &token = QString());

    // The address the browser or director section shows, copies and encodes.
    QString browserAddress() const;
    QString directorAddress() const;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Remote;

    void scheduleRebuild();
    void rebuild();
    void refreshScreens();
    void refreshAddresses();
    QString host() const;
    QWidget *externalSection();
    QWidget *displayPicker();
    QWidget *remoteSection(const Remote &remote);
    void refreshPort(const QString &address, quint16 port);

    SettingsTab m_tab;
    NotchSettings &m_settings;
    BrowserServer &m_browserServer;
    DirectorServer &m_directorServer;
    ScreenProvider &m_screens;
    std::function<std::optional<QString>()> m_localIPAddress;

    QList<QPointer<QScreen>> m_availableScreens;
    QString m_localIP;
    QString m_directorLocalIP;
    bool m_showAdvanced = false;
    bool m_showDirectorAdvanced = false;

    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
    bool m_rebuildPending = false;
    bool m_builtDark = false;
    // In-place parts of the shown remote section, updated when the port changes.
    QPointer<QTextEdit> m_addressLabel;
    QPointer<QLabel> m_qrLabel;
    QPointer<QLabel> m_portsLine;
};
