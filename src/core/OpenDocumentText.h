#pragma once

#include "core/ScriptText.h"

// The text of an OpenDocument text (content.xml of an .odt, with the named
// styles of styles.xml) as script pages: paragraphs, headings, list items
// and table cells as lines; spaces (text:s), tabs and line breaks as
// written; white space in the XML collapsed as the format says. A
// paragraph or table whose style breaks the page before or after it (or
// starts another page style) starts a page. Notes, comments, deleted text
// of tracked changes, indexes, list and heading numbers and fields that the
// writer computes (page numbers, dates, counts) are left out.
namespace OpenDocumentText {

inline constexpr const char *contentPart = "content.xml";
inline constexpr const char *stylesPart = "styles.xml";

// styles: the pieces of styles.xml, or null when the file has none.
ScriptTextResult read(const ScriptPieces &contentXml, const ScriptPieces &stylesXml = {});

} // namespace OpenDocumentText
