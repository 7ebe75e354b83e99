#include "core/TextFileDecoder.h"

#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <memory>
#include <optional>

namespace TextFileDecoder {

namespace {

struct Candidate
{
    QString charset;
    int confidence = 0;
};

struct DetectorCloser
{
    void operator()(UCharsetDetector *detector) const { ucsdet_close(detector); }
};
struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

// ICU's best guess for the bytes, and its confidence (0-100) that they are
// Windows-1251, which is how a CP866 text is put to it.
struct Detection
{
    std::optional<Candidate> best;
    int windows1251 = 0;
};

Detection detect(const QByteArray &bytes)
{
    Detection found;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status))
        return found;
    ucsdet_setText(detector.get(), bytes.constData(), int32_t(bytes.size()), &status);
    int32_t count = 0;
    const UCharsetMatch **matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status) || !matches)
        return found;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode matchStatus = U_ZERO_ERROR;
        const char *name = ucsdet_getName(matches[i], &matchStatus);
        const int confidence = ucsdet_getConfidence(matches[i], &matchStatus);
        if (U_FAILURE(matchStatus) || !name)
            continue;
        const QString charset = QString::fromLatin1(name);
        if (!found.best)
            found.best = Candidate{charset, confidence};
        if (charset == QLatin1String("windows-1251"))
            found.windows1251 = std::max(found.windows1251, confidence);
    }
    return found;
}

// The bytes in another charset, by way of Unicode; unmapped characters
// become the target's substitute.
QByteArray recode(const QByteArray &bytes, const char *from, const char *to)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> target(ucnv_open(to, &status));
    std::unique_ptr<UConverter, ConverterCloser> source(ucnv_open(from, &status));
    if (U_FAILURE(status))
        return QByteArray();
    QByteArray out(bytes.size() * 2 + 16, Qt::Uninitialized);
    char *written = out.data();
    const char *read = bytes.constData();
    ucnv_convertEx(target.get(), source.get(), &written, out.data() + out.size(), &read,
                   bytes.constData() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status))
        return QByteArray();
    out.truncate(written - out.data());
    return out;
}

std::optional<QString> toUnicode(const QByteArray &bytes, const QString &charset)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.toLatin1().constData(), &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // One byte never makes more than two UTF-16 units in the sets ICU
    // detects (a four-byte GB18030 sequence makes two).
    QString text(bytes.size() * 2 + 1, Qt::Uninitialized);
    UChar *written = reinterpret_cast<UChar *>(text.data());
    const char *read = bytes.constData();
    ucnv_toUnicode(converter.get(), &written, written + text.size(), &read, bytes.constData() + bytes.size(), nullptr,
                   true, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    text.truncate(written - reinterpret_cast<UChar *>(text.data()));
    return text;
}

// The detector's sample: the start of the file, cut after a line end so no
// character is cut in half.
QByteArray sampleOf(const QByteArray &bytes)
{
    if (bytes.size() <= detectionBytes)
        return bytes;
    QByteArray sample = bytes.left(detectionBytes);
    const qsizetype lineEnd = sample.lastIndexOf('\n');
    if (lineEnd > 0)
        sample.truncate(lineEnd + 1);
    return sample;
}

// Text holds no zero character and few other controls (a stray escape or
// bell is text still; a binary file is full of them).
bool looksLikeText(QStringView text)
{
    qsizetype controls = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0)
            return false;
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f' && u != u'\v')
            ++controls;
    }
    return controls * 100 <= text.size();
}

// The text after a byte order mark; nullopt without one.
std::optional<Decoded> withBom(const QByteArray &bytes)
{
    struct Mark
    {
        QByteArray bytes;
        QStringConverter::Encoding encoding;
        const char *charset;
    };
    // UTF-32LE first: its mark begins with the mark of UTF-16LE.
    static const Mark marks[] = {
        {QByteArray("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE, "UTF-32LE"},
        {QByteArray("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE, "UTF-32BE"},
        {QByteArray("\xEF\xBB\xBF", 3), QStringConverter::Utf8, "UTF-8"},
        {QByteArray("\xFF\xFE", 2), QStringConverter::Utf16LE, "UTF-16LE"},
        {QByteArray("\xFE\xFF", 2), QStringConverter::Utf16BE, "UTF-16BE"},
    };
    for (const Mark &mark : marks) {
        if (!bytes.startsWith(mark.bytes))
            continue;
        QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size()));
        if (!looksLikeText(text))
            return Decoded{QString(), QString(), QStringLiteral("binary")};
        return Decoded{std::move(text), QString::fromLatin1(mark.charset), QString()};
    }
    return std::nullopt;
}

} // namespace

Decoded decode(const QByteArray &bytes)
{
    if (std::optional<Decoded> marked = withBom(bytes))
        return std::move(*marked);
    {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError()) {
            if (!looksLikeText(text))
                return Decoded{QString(), QString(), QStringLiteral("binary")};
            return Decoded{std::move(text), QStringLiteral("UTF-8"), QString()};
        }
    }
    const QByteArray sample = sampleOf(bytes);
    const Detection detection = detect(sample);
    QString charset = detection.best ? detection.best->charset : QString();
    // Text in an eight-bit set never holds a zero byte; UTF-16 and UTF-32
    // without a mark are the detector's to find, and their text is looked
    // at once decoded.
    if (!charset.startsWith(QLatin1String("UTF-")) && bytes.contains('\0'))
        return Decoded{QString(), QString(), QStringLiteral("binary")};
    // CP866 is DOS's Cyrillic, unknown to ICU's detector: its letters put
    // into Windows-1251 read as Russian there when the file was CP866.
    const int asCp866 = detect(recode(sample, "IBM866", "windows-1251")).windows1251;
    if (asCp866 > (detection.best ? detection.best->confidence : 0))
        charset = QStringLiteral("IBM866");
    if (charset.isEmpty())
        return Decoded{QString(), QString(), QStringLiteral("unknown charset")};
    std::optional<QString> text = toUnicode(bytes, charset);
    if (!text)
        return Decoded{QString(), QString(), QStringLiteral("unknown charset")};
    if (!looksLikeText(*text))
        return Decoded{QString(), QString(), QStringLiteral("binary")};
    return Decoded{std::move(*text), charset, QString()};
}

QString displayName(const QString &charset)
{
    if (charset == QLatin1String("IBM866"))
        return QStringLiteral("CP866");
    if (charset.startsWith(QLatin1String("windows-")))
        return QStringLiteral("Windows-") + charset.mid(8);
    return charset.toUpper();
}

} // namespace TextFileDecoder
