#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

// A QR code of text (UTF-8, error correction level M), each module 10 x 10
// pixels, black on white. A null image when the text cannot be encoded.
QImage directorQrCode(const QString &text);

// Shown by the editor in place of its pages while director mode is on: the
// director's state and the address (with a QR code) at which the director's
// page opens. Its parts are named directorStatus, directorQrCode,
// directorAddress, copyAddressButton and openSettingsButton.
class DirectorPanel : public QWidget
{
    Q_OBJECT
public:
    struct State
    {
        bool directorIsReading = false;
        std::optional<QString> localIPAddress; // the computer's IPv4 address
        quint16 port = 0;
        QString token; // the director server's access token; empty while it is stopped
    };

    explicit DirectorPanel(QWidget *parent = nullptr);

    // Shows the state; the address line and QR code only with an address.
    void setState(const State &state);

    // "http://<address>:<port>/#<token>" ("http://<address>:<port>" while
    // the server is stopped), or empty without an address.
    QString address() const { return m_address; }

signals:
    void openSettingsRequested();

private:
    QLabel *m_status;
    QLabel *m_qr;
    QWidget *m_addressRow;
    QLabel *m_addressLabel;
    QToolButton *m_copy;
    QPushButton *m_openSettings;
    QString m_address;
};
