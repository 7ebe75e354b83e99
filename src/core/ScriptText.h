#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

// A file's bytes handed to a reader a piece at a time: the next piece, an
// empty one at the end, nullopt when reading failed.
using ScriptPieces = std::function<std::optional<QByteArray>()>;

// The bytes as pieces of at most pieceSize (all at once by default).
ScriptPieces piecesOf(const QByteArray &bytes, qsizetype pieceSize = -1);

// What a reader of a document file gives: its pages, or why it stopped.
struct ScriptTextResult
{
    enum class Fault {
        none,
        overLimit, // more text than a script may hold
        damaged,   // the file's XML is broken or not the format's
    };
    QStringList pages;
    Fault fault = Fault::none;
    bool ok() const { return fault == Fault::none; }
};

// The pages a reader of a document file makes: text, line ends and page
// breaks as the file has them. Control characters other than tab and line
// end, and soft hyphens, are left out.
class ScriptTextBuilder
{
public:
    void append(QStringView text);
    void append(QChar c) { append(QStringView(&c, 1)); }
    // The end of a paragraph, or a line break inside one.
    void endLine();
    void pageBreak();
    // A place in the text made so far, to break a page at later.
    struct Mark
    {
        qsizetype page = 0;
        qsizetype offset = 0;
    };
    Mark mark() const { return Mark{m_pages.size() - 1, m_pages.last().size()}; }
    void breakAt(const Mark &mark);
    // The text has grown past what a script may hold: a reader stops here.
    bool overLimit() const;
    qsizetype characters() const { return m_characters; }
    // The pages, each without blanks at its ends; blank pages are left out.
    QStringList finish();
    // finish() as a reader's result; overLimit() makes it a refusal.
    ScriptTextResult result();

private:
    QStringList m_pages{QString()};
    qsizetype m_characters = 0;
};

namespace ScriptText {

// Plain text as pages: a form feed starts a page, and line ends of any
// system (CR LF, CR, the Unicode line and paragraph separators) become "\n".
QStringList pagesOfPlainText(QStringView text);

// What to tell the user when a reader stopped because the text outgrew the
// script's limit.
QString overLimitMessage(const QString &fileName);

} // namespace ScriptText
