#include "core/TextDirection.h"

#include <unicode/uchar.h>

namespace {

bool isRightToLeftLetter(char32_t c)
{
    // The Syriac Supplement (U+0860..U+086F) and the Hebrew presentation
    // forms are deliberately left out.
    return (c >= 0x0590 && c <= 0x085F) || (c >= 0x0870 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF)
           || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x1E800 && c <= 0x1E8DF) || (c >= 0x1E900 && c <= 0x1E95F)
           || (c >= 0x1EE00 && c <= 0x1EEFF);
}

} // namespace

TextBaseDirection textBaseDirection(QStringView text)
{
    // Read a character at a time: the first letter usually comes early,
    // and the rest of a long page is never looked at.
    bool inCue = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (c == U'[') {
            inCue = true;
            continue;
        }
        if (c == U']') {
            inCue = false;
            continue;
        }
        if (inCue || !u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC))
            continue;
        return isRightToLeftLetter(c) ? TextBaseDirection::rightToLeft : TextBaseDirection::leftToRight;
    }
    return TextBaseDirection::natural;
}
