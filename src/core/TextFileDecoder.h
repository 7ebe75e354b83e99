#pragma once

#include <QByteArray>
#include <QString>

// The charset step of opening a text file: the bytes of a .txt or .md file
// to text. A byte order mark decides first (UTF-8, UTF-16 and UTF-32 of
// either order); then bytes that are valid UTF-8 are UTF-8; anything else
// goes to ICU's charset detector, which knows Windows-1251, KOI8-R,
// ISO-8859-5 and the other sets it lists. CP866, which it does not know, is
// put to it as Windows-1251 and wins when ICU then finds Russian text in it
// more surely. Bytes that decode to a zero character, or to more than one
// control character in a hundred, are not text.
namespace TextFileDecoder {

struct Decoded
{
    QString text;
    // The charset as ICU names it ("UTF-8", "windows-1251", "IBM866").
    QString charset;
    // Empty when the text was read; else why not (not text at all).
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Only this many bytes from the start are handed to the detector.
inline constexpr qsizetype detectionBytes = 256 * 1024;

Decoded decode(const QByteArray &bytes);

// The name a user knows a charset by ("Windows-1251", "CP866", "KOI8-R").
QString displayName(const QString &charset);

} // namespace TextFileDecoder
