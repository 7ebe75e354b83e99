/*
 * Turns text into QR code images with libqrencode and paints them into rounded pixmaps.
 * qrCodeImage converts the text to UTF-8, looks in a small static cache and falls back to encode,
 * which paints the module grid with one rectangle per dark module. roundedQrPixmap takes such an
 * image and scales it into a clipped square; it keeps nothing itself.
 */
#include "style/QrCodeImage.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

namespace {

constexpr int kModulePixels = 10;
// Light modules around the code, so a phone finds its edges on any background.
constexpr int kQuietModules = 2;
// Addresses change rarely; a handful of codes is plenty.
constexpr int kCachedCodes = 8;

QImage encode(const QByteArray &bytes)
{
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    // A code 21 modules wide gives 21 + 2 * 2 = 25 modules, so an image of 250 by 250 pixels.
    const int modules = code->width + 2 * kQuietModules;
    QImage image(modules * kModulePixels, modules * kModulePixels, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module byte: dark.
            if (code->data[y * code->width + x] & 1)
                p.fillRect((x + kQuietModules) * kModulePixels, (y + kQuietModules) * kModulePixels, kModulePixels,
                           kModulePixels, Qt::black);
        }
    }
    return image;
}

} // namespace

QImage qrCodeImage(const QString &text)
{
    static QHash<QString, QImage> cache;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return {};
    if (const auto found = cache.constFind(text); found != cache.constEnd())
        return *found;
    const QImage image = encode(bytes);
    // The cache is emptied whole rather than by age: the ninth distinct text drops the eight
    // before it. A null image from a failed encode is stored as well, so that text is not tried
    // again until then.
    if (cache.size() >= kCachedCodes)
        cache.clear();
    cache.insert(text, image);
    return image;
}

QPixmap roundedQrPixmap(const QImage &code, int frame, qreal radius)
{
    const qreal dpr = 2.0;
    QPixmap pixmap(int(frame * dpr), int(frame * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, frame, frame), radius, radius);
    p.setClipPath(clip);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(0, 0, frame, frame), code);
    return pixmap;
}
