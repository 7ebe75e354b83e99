#pragma once

#include "core/ScriptText.h"

#include <QString>

// A Markdown text as script pages, read by Qt's own Markdown reader: the
// words without their markup, headings, list items and table cells each a
// line, and a thematic break ("---" between blank lines) starting a page.
namespace MarkdownScript {

ScriptTextResult pages(const QString &markdown);

} // namespace MarkdownScript
