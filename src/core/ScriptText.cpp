/*
 * Turns the text of a file into a script's pages. ScriptTextBuilder keeps its last page open:
 * text, line ends and page breaks go there, while breakAt() can split a page made earlier.
 * finish() or result() then hands over the trimmed pages and leaves the builder empty for another
 * text. pagesOfPlainText() drives a builder in this way over plain text.
 */
#include "core/ScriptText.h"

#include "core/ScriptLimits.h"

#include <algorithm>
#include <memory>

ScriptPieces piecesOf(const QByteArray &bytes, qsizetype pieceSize)
{
    // Copies of the returned function share this position, so they continue one another instead of
    // starting over.
    auto at = std::make_shared<qsizetype>(0);
    const qsizetype size = pieceSize > 0 ? pieceSize : std::max<qsizetype>(bytes.size(), 1);
    return [bytes, at, size]() -> std::optional<QByteArray> {
        // Ten bytes in pieces of four come as 4, 4 and 2; after that every call gives an empty
        // piece, which marks the end.
        const QByteArray piece = bytes.mid(*at, size);
        *at += piece.size();
        return piece;
    };
}

void ScriptTextBuilder::append(QStringView text)
{
    QString &page = m_pages.last();
    page.reserve(page.size() + text.size());
    for (const QChar c : text) {
        // Carriage returns and form feeds are dropped here as controls, so a caller must turn
        // those that matter into endLine() or pageBreak() first.
        const char16_t u = c.unicode();
        // A soft hyphen only says where a word may break: it is no text.
        if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7f || u == 0xad)
            continue;
        if (u == u'\n') {
            endLine();
            continue;
        }
        page.append(c);
        ++m_characters;
    }
}

void ScriptTextBuilder::endLine()
{
    m_pages.last().append(u'\n');
    ++m_characters;
}

void ScriptTextBuilder::pageBreak()
{
    // A break on a page that holds nothing yet adds no page.
    if (!m_pages.last().trimmed().isEmpty())
        m_pages.append(QString());
    else
        m_pages.last().clear();
}

void ScriptTextBuilder::breakAt(const Mark &mark)
{
    // The new page moves all later ones up by one, so several marks must be broken from the last
    // to the first to stay valid. A mark whose page does not exist is ignored.
    if (mark.page < 0 || mark.page >= m_pages.size())
        return;
    QString &page = m_pages[mark.page];
    const qsizetype offset = std::clamp<qsizetype>(mark.offset, 0, page.size());
    QString rest = page.mid(offset);
    page.truncate(offset);
    m_pages.insert(mark.page + 1, std::move(rest));
}

bool ScriptTextBuilder::overLimit() const
{
    // The running count includes line ends and the blanks that finish() trims, so it is never
    // below the size of the finished pages. Exactly the limit still passes.
    return m_characters > ScriptLimits::maxCharacters || m_pages.size() > ScriptLimits::maxPages;
}

QStringList ScriptTextBuilder::finish()
{
    QStringList pages;
    for (QString &page : m_pages) {
        QString trimmed = page.trimmed();
        if (!trimmed.isEmpty())
            pages.append(std::move(trimmed));
    }
    // One empty page must remain, since append(), mark() and pageBreak() all use the last page
    // without checking that there is one.
    m_pages = {QString()};
    m_characters = 0;
    return pages;
}

ScriptTextResult ScriptTextBuilder::result()
{
    // Asked before finish(), which resets the count it depends on. On refusal finish() is called
    // only for that reset, and its pages are dropped.
    if (overLimit()) {
        finish();
        return ScriptTextResult{{}, ScriptTextResult::Fault::overLimit};
    }
    return ScriptTextResult{finish(), ScriptTextResult::Fault::none};
}

namespace ScriptText {

QStringList pagesOfPlainText(QStringView text)
{
    ScriptTextBuilder builder;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u != u'\r' && u != u'\n' && u != u'\f' && u != 0x2028 && u != 0x2029)
            continue;
        builder.append(text.mid(from, i - from));
        if (u == u'\f') {
            builder.pageBreak();
        } else {
            builder.endLine();
            // CR LF is one line end: in "a\r\nb" the CR at 1 ends the line, the LF at 2 is skipped
            // and the next run starts at 3.
            if (u == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        }
        from = i + 1;
    }
    // The text after the last separator, which may be empty. The script's limits are not checked
    // here.
    builder.append(text.mid(from));
    return builder.finish();
}

QString overLimitMessage(const QString &fileName)
{
    return QStringLiteral("В файле \u00AB%1\u00BB больше текста, чем Pelquin держит в сценарии: не больше %2 знаков "
                          "и %3 страниц. Разделите текст на несколько документов.")
        .arg(fileName, ScriptLimits::groupedNumber(ScriptLimits::maxCharacters),
             ScriptLimits::groupedNumber(ScriptLimits::maxPages));
}

} // namespace ScriptText
