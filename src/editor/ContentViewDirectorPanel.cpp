/*
 * Builds the director screen as one centred column and then changes it in a single place. The
 * constructor creates and wires each widget once and ends with setState({}), so the panel begins
 * without an address. Each later setState() replaces the whole display: the status line, the
 * address row and the QR code. m_address ties them together, since the label, the code, the copy
 * button and address() take their text from it.
 */
#include "editor/ContentViewDirectorPanel.h"

#include "remote/DirectorServer.h"

#include "editor/ContentViewSymbols.h"
#include "style/PaletteFollower.h"
#include "style/PelquinSymbols.h"
#include "style/QrCodeImage.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using SymbolStyle = PelquinSymbols::Style;

using EditorSymbols::pixelFont;
using EditorSymbols::secondaryText;

namespace {

// Side of the square QR label in pixels. The pixmap is made for the same side, so the two must
// change together.
constexpr int kQrFrame = 140;

QPixmap roundedQr(const QImage &code)
{
    return roundedQrPixmap(code, kQrFrame, 8);
}

} // namespace

QImage directorQrCode(const QString &text)
{
    return qrCodeImage(text);
}

DirectorPanel::DirectorPanel(QWidget *parent)
    : QWidget(parent), m_status(new QLabel(this)), m_qr(new QLabel(this)), m_addressRow(new QWidget(this)),
      m_addressLabel(new QLabel(m_addressRow)), m_copy(new QToolButton(m_addressRow)),
      m_openSettings(new QPushButton(QStringLiteral("Open Settings"), this))
{
    m_status->setObjectName(QStringLiteral("directorStatus"));
    m_qr->setObjectName(QStringLiteral("directorQrCode"));
    m_addressLabel->setObjectName(QStringLiteral("directorAddress"));
    m_copy->setObjectName(QStringLiteral("copyAddressButton"));
    m_openSettings->setObjectName(QStringLiteral("openSettingsButton"));
    // A click on the panel takes the keyboard, so typing never reaches what
    // it covers.
    setFocusPolicy(Qt::ClickFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addStretch(1);

    auto *symbol = new QLabel(this);
    // The icon's colour is fixed when its pixmap is made, so the pixmap is made anew whenever the
    // palette switches.
    followPalette(symbol, [this, symbol] {
        symbol->setPixmap(
            PelquinSymbols::icon(QStringLiteral("megaphone.fill"), secondaryText(this), 40, SymbolStyle::Editor)
                .pixmap(40, 40));
    });
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto *title = new QLabel(QStringLiteral("Director Mode"), this);
    title->setFont(pixelFont(22, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    m_status->setFont(pixelFont(13));
    m_status->setAlignment(Qt::AlignCenter);
    EditorSymbols::followSecondaryText(m_status, this);
    layout->addWidget(m_status);

    m_qr->setFixedSize(kQrFrame, kQrFrame);
    layout->addWidget(m_qr, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout(m_addressRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QFont mono = pixelFont(13, QFont::DemiBold);
    // The hint steers font matching to a fixed-width font where no family is called "monospace".
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    m_addressLabel->setFont(mono);
    // Left on automatic detection, QLabel could take text for markup; the address is shown letter
    // for letter.
    m_addressLabel->setTextFormat(Qt::PlainText);
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette addressPalette = m_addressLabel->palette();
    addressPalette.setColor(QPalette::WindowText, EditorSymbols::accent());
    m_addressLabel->setPalette(addressPalette);
    row->addWidget(m_addressLabel);
    m_copy->setAutoRaise(true);
    followPalette(m_copy, [this] {
        m_copy->setIcon(
            PelquinSymbols::icon(QStringLiteral("doc.on.doc"), secondaryText(this), 12, SymbolStyle::Editor));
    });
    m_copy->setToolTip(QStringLiteral("Copy"));
    row->addWidget(m_copy);
    layout->addWidget(m_addressRow, 0, Qt::AlignHCenter);

    layout->addStretch(1);
    m_openSettings->setFlat(true);
    m_openSettings->setFont(pixelFont(12, QFont::Medium));
    m_openSettings->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_openSettings, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    // m_address is read at the click, not when the connection is made, so the copy matches the
    // latest setState().
    connect(m_copy, &QToolButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_address);
    });
    connect(m_openSettings, &QPushButton::clicked, this, &DirectorPanel::openSettingsRequested);
    // The default state has no address: this fills in the waiting text and hides the code and the
    // address row.
    setState({});
}

void DirectorPanel::setState(const State &state)
{
    m_status->setText(state.directorIsReading ? QStringLiteral("Reading from director…")
                                              : QStringLiteral("Waiting for director to send script…"));
    // Without an address the method ends here. The label keeps its former text, but its row is
    // hidden, copy button included, and address() returns an empty string.
    if (!state.localIPAddress) {
        m_address.clear();
        m_qr->hide();
        m_addressRow->hide();
        return;
    }
    m_address = DirectorServer::pageAddress(*state.localIPAddress, state.port, state.token);
    m_addressLabel->setText(m_address);
    m_addressRow->show();
    // Without a code the address alone still works.
    const QImage code = directorQrCode(m_address);
    // When encoding fails, a former pixmap may remain in the label. Hiding the label keeps the
    // code of an earlier address from appearing beside the new one.
    m_qr->setVisible(!code.isNull());
    if (!code.isNull())
        m_qr->setPixmap(roundedQr(code));
}
