#pragma once

#include "core/ScriptText.h"

#include <QList>
#include <QRectF>
#include <QString>

// The text of a PDF file as script pages, read with Poppler: each PDF page
// with text is a page. A PDF holds only positioned words, so lines are put
// back together from them and joined into paragraphs where the layout
// wrapped them: a line ends its paragraph where the next line's first word
// would still have fitted, the spacing grows, the type changes size, the
// next line is indented or starts a list item. A word hyphenated at a line
// end is joined again; a page number alone on the first or last line,
// superscript note marks and bullets are left out.
namespace PdfText {

// One word as the PDF places it, in Poppler's reading order.
struct Word
{
    QString text;
    QRectF box; // in points, y downwards
    bool spaceAfter = false;
    bool lineEnd = false; // no next word on its line
};

struct Page
{
    QList<Word> words;
};

// The text of pages already read: one entry per page, empty for a page
// without text.
QStringList pagesText(const QList<Page> &pages);

enum class Failure { none, damaged, encrypted, overLimit, noText };

struct Result
{
    QStringList pages;
    Failure failure = Failure::none;
    bool ok() const { return failure == Failure::none; }
};

Result read(const QString &path);

} // namespace PdfText
