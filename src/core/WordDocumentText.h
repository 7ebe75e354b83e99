#pragma once

#include "core/ScriptText.h"

// The text of a Word document's body (word/document.xml of a .docx) as
// script pages: paragraphs and table cells as lines, line breaks, tabs and
// no-break spaces as written, and a page break (or a section that starts on
// a new page) starting a page. Fields (their code, and their result but for
// a link's text), deleted and moved-away text, hidden text and comments are
// left out.
namespace WordDocumentText {

inline constexpr const char *documentPart = "word/document.xml";

ScriptTextResult read(const ScriptPieces &documentXml);

} // namespace WordDocumentText
