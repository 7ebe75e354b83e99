#pragma once

#include <QString>
#include <QStringList>

// The files a script can be opened from, by their name's extension in any
// letter case, and the reading of those that become a script's pages here
// (text, Markdown, Word, OpenDocument and PDF; documents and presentations
// have readers of their own).
namespace ScriptFileReader {

enum class Kind {
    document,     // .quorbell
    presentation, // .pptx
    keynote,      // .key: refused with an explanation
    plainText,    // .txt
    markdown,     // .md, .markdown
    word,         // .docx
    openDocument, // .odt
    pdf,          // .pdf
    other,
};

Kind kindOf(const QString &path);
// The kinds read by read().
bool isReadHere(Kind kind);
// A kind a user may hand the program (all but other).
bool canOpen(const QString &path);
// The MIME type the desktop knows the kind by.
QString mimeType(Kind kind);
// The name patterns of an open panel's filters: every kind, then each.
QStringList openFilters();

// Files larger than this are not read at all: their text would be longer
// than a script may be however it is encoded.
qint64 maxTextFileBytes();

struct Result
{
    QStringList pages;
    // The text file's charset as ICU names it, when it was not UTF-8.
    QString charset;
    // Empty on success; else what to tell the user, naming the file.
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Synchronous; a long file takes a while, so callers run it on a worker.
Result read(const QString &path);

} // namespace ScriptFileReader
