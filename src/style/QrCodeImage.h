#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

// The QR code of a text (its UTF-8 bytes, correction level M): black
// modules of 10 by 10 pixels on white, two light modules of quiet zone
// around them. Made once per text and kept; a null image when the text is
// empty or cannot be encoded. Draw it without smoothing. Main thread only.
QImage qrCodeImage(const QString &text);

// The code drawn into a frame x frame square with rounded corners, scaled
// without smoothing so the modules stay crisp.
QPixmap roundedQrPixmap(const QImage &code, int frame, qreal radius);
