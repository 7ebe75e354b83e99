/*
 * Turns the XML of an OpenDocument text into plain script text with page breaks. The styles part
 * is read first, then the content part, where styles declared ahead of the body go into the same
 * table. Inside the body, start(), end() and characters() are the handlers given to
 * readXmlElements(): they pass words, spaces, line ends and page breaks to the builder and share a
 * skip counter that drops whole subtrees. Page breaks are decided at the opening and closing tags
 * of paragraphs and tables by looking up their styles, so these must be known by then.
 */
#include "core/OpenDocumentText.h"

#include "core/XmlPieces.h"

#include <QHash>
#include <QSet>

namespace OpenDocumentText {

namespace {

// Elements are matched by namespace URI and local name because the prefix is the file's own
// choice. The strings must match the document's exactly; a differing one would make its elements
// pass unnoticed.
const QLatin1String kText("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QLatin1String kOffice("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QLatin1String kStyle("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QLatin1String kFo("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
const QLatin1String kTable("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QLatin1String kSvg("urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0");

// What is kept of one style, stored under "family:name". Only what decides page breaks is held.
struct Style
{
    // The parent's bare name, without the family; empty ends the search upwards.
    QString parent;
    QString breakBefore; // "page", "column", "auto" or empty (inherited)
    QString breakAfter;
    // Set when the style names a master page, which starts a new page. It counts only for the
    // style used directly, not through a parent.
    bool newPageStyle = false;
};

// Text elements whose content the writer computes or that are not part of
// the text read aloud.
const QSet<QString> &leftOutTextElements()
{
    // Local names, looked up only after the text namespace has matched, so a "date" element of
    // another namespace is not affected. A listed element is dropped with everything inside it, so
    // a note loses its mark and its body.
    static const QSet<QString> names{
        QStringLiteral("note"),
        QStringLiteral("tracked-changes"),
        QStringLiteral("number"),
        QStringLiteral("table-of-content"),
        QStringLiteral("alphabetical-index"),
        QStringLiteral("illustration-index"),
        QStringLiteral("table-index"),
        QStringLiteral("object-index"),
        QStringLiteral("user-index"),
        QStringLiteral("bibliography"),
        QStringLiteral("ruby-text"),
        QStringLiteral("page-number"),
        QStringLiteral("page-count"),
        QStringLiteral("page-continuation"),
        QStringLiteral("date"),
        QStringLiteral("time"),
        QStringLiteral("file-name"),
        QStringLiteral("template-name"),
        QStringLiteral("chapter"),
        QStringLiteral("author-name"),
        QStringLiteral("author-initials"),
        QStringLiteral("creator"),
        QStringLiteral("creation-date"),
        QStringLiteral("creation-time"),
        QStringLiteral("modification-date"),
        QStringLiteral("modification-time"),
        QStringLiteral("print-date"),
        QStringLiteral("print-time"),
        QStringLiteral("printed-by"),
        QStringLiteral("editing-cycles"),
        QStringLiteral("editing-duration"),
        QStringLiteral("word-count"),
        QStringLiteral("character-count"),
        QStringLiteral("paragraph-count"),
        QStringLiteral("table-count"),
        QStringLiteral("image-count"),
        QStringLiteral("object-count"),
        QStringLiteral("sentence-count"),
        QStringLiteral("sender-firstname"),
        QStringLiteral("sender-lastname"),
        QStringLiteral("sender-initials"),
    };
    return names;
}

// Good for one document: the counters, stacks and collected styles are not reset after a read.
class Reader
{
public:
    ScriptTextResult read(const ScriptPieces &content, const ScriptPieces &styles)
    {
        if (styles) {
            // A parser of its own, so an error in the styles leaves m_xml untouched for the
            // content.
            QXmlStreamReader stylesXml;
            // Named styles only add page breaks; a file without usable ones
            // still reads.
            readXmlPieces(stylesXml, styles, [&] {
                styleToken(stylesXml);
                return true;
            });
        }
        return readXmlElements(m_xml, content, *this, m_out);
    }

    bool recognised() const { return m_sawContent; }

    // Paragraph and table styles: their names, parents and page breaks.
    void styleToken(const QXmlStreamReader &xml)
    {
        // Closing a style clears the key, so properties met outside a style are not credited to
        // the last one.
        if (xml.tokenType() == QXmlStreamReader::EndElement) {
            if (xml.namespaceUri() == kStyle && xml.name() == QLatin1String("style"))
                m_styleKey.clear();
            return;
        }
        if (xml.tokenType() != QXmlStreamReader::StartElement)
            return;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.namespaceUri() == kStyle && xml.name() == QLatin1String("style")) {
            // Styles of other families leave m_styleKey empty, and their properties are then
            // passed over too.
            const QString family = attributes.value(kStyle, QLatin1String("family")).toString();
            if (family != QLatin1String("paragraph") && family != QLatin1String("table"))
                return;
            // The family is part of the key because a paragraph style and a table style may share
            // a name: "paragraph:Standard" and "table:Standard" are two entries.
            m_styleKey = family + u':' + attributes.value(kStyle, QLatin1String("name")).toString();
            Style &style = m_styles[m_styleKey];
            style.parent = attributes.value(kStyle, QLatin1String("parent-style-name")).toString();
            style.newPageStyle = !attributes.value(kStyle, QLatin1String("master-page-name")).isEmpty();
        } else if (!m_styleKey.isEmpty() && xml.namespaceUri() == kStyle
                   && (xml.name() == QLatin1String("paragraph-properties")
                       || xml.name() == QLatin1String("table-properties"))) {
            Style &style = m_styles[m_styleKey];
            // An absent attribute leaves the string empty, which means "ask the parent". A written
            // "auto" is stored, since it has to stop that search.
            if (attributes.hasAttribute(kFo, QLatin1String("break-before")))
                style.breakBefore = attributes.value(kFo, QLatin1String("break-before")).toString();
            if (attributes.hasAttribute(kFo, QLatin1String("break-after")))
                style.breakAfter = attributes.value(kFo, QLatin1String("break-after")).toString();
        }
    }

    // Whether a style, or the first of its parents that says, breaks the
    // page before (or after) what it styles.
    bool breaksPage(const QString &family, const QString &name, bool before) const
    {
        QString key = family + u':' + name;
        // The limit ends the walk when styles name each other as parents in a circle; the answer
        // is then false.
        for (int depth = 0; depth < 32; ++depth) {
            const auto found = m_styles.constFind(key);
            if (found == m_styles.cend())
                return false;
            // Checked at depth 0 only: a paragraph whose parent style names a master page does not
            // start a new page for that reason.
            if (before && depth == 0 && found->newPageStyle)
                return true;
            const QString &value = before ? found->breakBefore : found->breakAfter;
            // The nearest style that says anything decides. If P1 says nothing and its parent says
            // "page", the answer is true; if P1 says "auto", it is false whatever the parent says.
            if (!value.isEmpty())
                return value == QLatin1String("page");
            if (found->parent.isEmpty())
                return false;
            key = family + u':' + found->parent;
        }
        return false;
    }

    void start()
    {
        // Counts depth inside a dropped element so that end() can find its closing tag. A note
        // holding one paragraph goes 1, 2, then back to 1 and 0, where reading resumes.
        if (m_skip > 0) {
            ++m_skip;
            return;
        }
        const QStringView uri = m_xml.namespaceUri();
        const QStringView name = m_xml.name();
        if (uri == kOffice) {
            if (name == QLatin1String("document-content") || name == QLatin1String("document"))
                m_sawContent = true;
            else if (name == QLatin1String("text"))
                m_inText = true;
            else if (name == QLatin1String("annotation") && m_inText)
                m_skip = 1;
            return;
        }
        // Ahead of the body, the content part declares its automatic styles, which are collected
        // here.
        if (!m_inText) {
            styleToken(m_xml);
            return;
        }
        if (uri == kSvg) {
            // A drawing's title and description are not its text.
            m_skip = 1;
            return;
        }
        if (uri == kTable && name == QLatin1String("table")) {
            const QString style = m_xml.attributes().value(kTable, QLatin1String("style-name")).toString();
            if (breaksPage(QStringLiteral("table"), style, true))
                m_out.pageBreak();
            // Pushed even when the name is empty, so that each closing table takes off its own
            // entry, also when tables are nested.
            m_tableStyles.append(style);
            return;
        }
        // Elements of other namespaces, such as drawing frames, are ignored but not skipped, so
        // paragraphs inside a text box are still read.
        if (uri != kText)
            return;
        if (leftOutTextElements().contains(name.toString())) {
            m_skip = 1;
        } else if (name == QLatin1String("p") || name == QLatin1String("h")) {
            const QString style = m_xml.attributes().value(kText, QLatin1String("style-name")).toString();
            if (breaksPage(QStringLiteral("paragraph"), style, true))
                m_out.pageBreak();
            // A stack, because a text box anchored in a paragraph can hold paragraphs of its own.
            m_paragraphStyles.append(style);
            m_pendingSpace = false;
            m_atParagraphStart = true;
        } else if (m_paragraphStyles.isEmpty()) {
            // Spaces, tabs and line breaks outside a paragraph have no line to belong to.
            return;
        } else if (name == QLatin1String("s")) {
            bool ok = false;
            const int count = m_xml.attributes().value(kText, QLatin1String("c")).toInt(&ok);
            // A collapsed space still waiting comes before the explicit ones. With "a " followed
            // by a count of 3, four spaces come out; a missing count gives 1, 0 gives 1 and 5000
            // gives 1000.
            flushSpace();
            // A count is the writer's; more than a line's worth is not text.
            m_out.append(QString(ok ? std::clamp(count, 1, 1000) : 1, u' '));
        } else if (name == QLatin1String("tab")) {
            flushSpace();
            m_out.append(u'\t');
        } else if (name == QLatin1String("line-break")) {
            // The waiting space would end the line, so it is dropped, and white space that follows
            // is treated as at a paragraph's start.
            m_pendingSpace = false;
            m_out.endLine();
            m_atParagraphStart = true;
        }
    }

    void end()
    {
        // Mirrors start(): the closing tag of the dropped element itself brings the counter to 0
        // and does nothing else.
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        const QStringView uri = m_xml.namespaceUri();
        const QStringView name = m_xml.name();
        if (uri == kOffice && name == QLatin1String("text")) {
            m_inText = false;
        } else if (m_inText && uri == kTable && name == QLatin1String("table") && !m_tableStyles.isEmpty()) {
            if (breaksPage(QStringLiteral("table"), m_tableStyles.takeLast(), false))
                m_out.pageBreak();
        } else if (m_inText && uri == kText && (name == QLatin1String("p") || name == QLatin1String("h"))
                   && !m_paragraphStyles.isEmpty()) {
            m_pendingSpace = false;
            // The line is closed before a break after the paragraph, so that the break falls
            // behind its text.
            m_out.endLine();
            if (breaksPage(QStringLiteral("paragraph"), m_paragraphStyles.takeLast(), false))
                m_out.pageBreak();
            m_atParagraphStart = m_paragraphStyles.isEmpty();
        }
    }

    // Runs of white space in a paragraph are one space; at its start and
    // end, none.
    void characters()
    {
        if (m_skip > 0 || m_paragraphStyles.isEmpty())
            return;
        const QStringView text = m_xml.text();
        qsizetype from = 0;
        // Runs one step past the end so that a last word without white space after it is also
        // written. For "a  b" it appends "a", notes one space, then appends that space and "b".
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool white =
                i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r');
            if (!white && i < text.size())
                continue;
            if (i > from) {
                flushSpace();
                m_out.append(text.mid(from, i - from));
                m_atParagraphStart = false;
            }
            // Only noted, not written: the space may turn out to be the last thing in the
            // paragraph. The note survives into the next call, so "a " before a nested span still
            // gets its space.
            if (white && !m_atParagraphStart)
                m_pendingSpace = true;
            from = i + 1;
        }
    }

    void flushSpace()
    {
        // Runs just before something visible is appended, which is what limits a run of white
        // space to one space.
        if (m_pendingSpace)
            m_out.append(u' ');
        m_pendingSpace = false;
        m_atParagraphStart = false;
    }

    QXmlStreamReader m_xml;
    ScriptTextBuilder m_out;
    QHash<QString, Style> m_styles;
    // Empty while the parser is outside a paragraph or table style.
    QString m_styleKey;
    QStringList m_paragraphStyles; // of the paragraphs open, innermost last
    QStringList m_tableStyles;
    int m_skip = 0;
    bool m_sawContent = false;
    bool m_inText = false;
    bool m_pendingSpace = false;
    bool m_atParagraphStart = true;
};

} // namespace

ScriptTextResult read(const ScriptPieces &contentXml, const ScriptPieces &stylesXml)
{
    // A fresh Reader for each call keeps styles and open paragraphs of one document out of the
    // next.
    return Reader().read(contentXml, stylesXml);
}

} // namespace OpenDocumentText
