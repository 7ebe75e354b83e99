// The charset step of a text file and its pages. Valid UTF-8 text is read
// as UTF-8; what is read holds no zero character; the pages of what was
// read are trimmed, with no carriage return or form feed left in them.
#include "FuzzSupport.h"
#include "core/ScriptText.h"
#include "core/TextFileDecoder.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const TextFileDecoder::Decoded decoded = TextFileDecoder::decode(bytes);
    if (!decoded.ok()) {
        fuzz::check(decoded.text.isEmpty(), "a refused file still gives text");
        return 0;
    }
    fuzz::check(!decoded.text.contains(QChar(0)), "a zero character read as text");
    fuzz::check(!decoded.charset.isEmpty(), "text read in no charset");
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError() && !bytes.startsWith("\xEF\xBB\xBF") && !bytes.startsWith("\xFF\xFE")
        && !bytes.startsWith("\xFE\xFF") && !bytes.startsWith(QByteArray("\0\0\xFE\xFF", 4))) {
        fuzz::check(decoded.charset == QLatin1String("UTF-8") && decoded.text == asUtf8, "valid UTF-8 read otherwise");
    }
    fuzz::check(TextFileDecoder::decode(bytes).text == decoded.text, "reading twice gives another text");
    for (const QString &page : ScriptText::pagesOfPlainText(decoded.text)) {
        fuzz::check(!page.isEmpty() && page == page.trimmed(), "a blank or untrimmed page");
        fuzz::check(!page.contains(u'\r') && !page.contains(u'\f'), "a line end or form feed left in a page");
    }
    return 0;
}
