#include "core/MarkdownScript.h"

#include "core/ScriptText.h"

#include <QTextBlock>
#include <QTextDocument>

namespace MarkdownScript {

ScriptTextResult pages(const QString &markdown)
{
    QTextDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    ScriptTextBuilder builder;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The reader makes a rule a block of its own that draws a line.
        if (block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            builder.pageBreak();
            continue;
        }
        QString text = block.text();
        // Hard line breaks are line separators; images are object marks.
        text.replace(QChar(QChar::LineSeparator), u'\n');
        text.remove(QChar(QChar::ObjectReplacementCharacter));
        builder.append(text);
        builder.endLine();
        if (builder.overLimit())
            break;
    }
    return builder.result();
}

} // namespace MarkdownScript
