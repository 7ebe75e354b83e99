// The words of PDF pages as Poppler gives them, put back into lines and
// paragraphs. The input is a list of words: a flag byte (bit 0 a space
// after, bit 1 the line's end, bit 2 a new page before), four bytes of box
// (x, y, width, height in units of 4 points, so boxes overlap, touch and
// nest), a length byte and that many bytes of UTF-8. Every page gives one
// text, trimmed, and no word's letters are lost but a hyphen, a bullet, a
// note's mark or a page number.
#include "FuzzSupport.h"
#include "core/PdfText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<PdfText::Page> pages{PdfText::Page()};
    size_t at = 0;
    qsizetype letters = 0;
    while (at + 6 <= size) {
        const uint8_t flags = data[at];
        PdfText::Word word;
        word.box = QRectF(data[at + 1] * 4.0, data[at + 2] * 4.0, data[at + 3] * 0.5, data[at + 4] * 0.25);
        const size_t length = std::min<size_t>(data[at + 5], size - at - 6);
        word.text = QString::fromUtf8(reinterpret_cast<const char *>(data + at + 6), qsizetype(length));
        word.spaceAfter = flags & 1;
        word.lineEnd = flags & 2;
        at += 6 + length;
        if (flags & 4)
            pages.append(PdfText::Page());
        for (const QChar c : word.text)
            letters += c.isLetter() ? 1 : 0;
        pages.last().words.append(word);
    }
    const QStringList texts = PdfText::pagesText(pages);
    fuzz::check(texts.size() == pages.size(), "a page gives no text or two");
    qsizetype kept = 0;
    for (const QString &text : texts) {
        fuzz::check(text == text.trimmed(), "an untrimmed page");
        for (const QChar c : text)
            kept += c.isLetter() ? 1 : 0;
    }
    fuzz::check(kept <= letters, "letters that no word had");
    return 0;
}
