/*
 * Turns the XML of a document's body into script pages in one pass over its tokens. Reader hands
 * itself to readXmlElements(), which calls start(), end() and characters() as tokens arrive and
 * stops once the builder is over its limits. The handlers share flags and counters that say where
 * in the document the pass stands, and body text reaches m_out when textShown() agrees. A page
 * break between sections is put in late, at a mark kept from where the earlier section ended. A
 * Reader serves one reading, since its state is not reset.
 */
#include "core/WordDocumentText.h"

#include "core/XmlPieces.h"

#include <QList>

namespace WordDocumentText {

namespace {

// Strict and transitional documents give the same elements different URIs. Elements of other
// namespaces change no state, but their children are still visited.
bool isWordNamespace(QStringView uri)
{
    return uri == QLatin1String("http://schemas.openxmlformats.org/wordprocessingml/2006/main")
           || uri == QLatin1String("http://purl.oclc.org/ooxml/wordprocessingml/main");
}

// An attribute by its local name, whatever prefix the writer gave it.
QStringView attribute(const QXmlStreamAttributes &attributes, QLatin1String name)
{
    for (const QXmlStreamAttribute &each : attributes) {
        if (each.name() == name)
            return each.value();
    }
    return {};
}

// A property element without a value is on, and attribute() gives an empty view for a missing
// value. So a bare vanish hides its run, while one with "0" or "false" does not.
bool isOn(const QXmlStreamAttributes &attributes)
{
    const QStringView value = attribute(attributes, QLatin1String("val"));
    return value.isEmpty() || value == QLatin1String("true") || value == QLatin1String("1")
           || value == QLatin1String("on");
}

class Reader
{
public:
    explicit Reader(const ScriptPieces &pieces) : m_pieces(pieces) {}

    ScriptTextResult read() { return readXmlElements(m_xml, m_pieces, *this, m_out); }

    // Asked after the last token: well-formed XML without a Word document element is reported as
    // damaged.
    bool recognised() const { return m_sawDocument; }

    // A field between its begin and end characters. Its code may come split over several runs, so
    // it is gathered here and judged when the result starts.
    struct Field
    {
        QString code;
        bool inResult = false;
        bool keepResult = false;
    };

    bool textShown() const
    {
        if (m_skip > 0 || m_runHidden || m_fieldOverflow > 0)
            return false;
        // All open fields must be in a kept result, so a link inside another field's dropped
        // result stays out too.
        for (const Field &field : m_fields) {
            if (!field.inResult || !field.keepResult)
                return false;
        }
        return true;
    }

    void start()
    {
        // Inside dropped content starts and ends are only counted: del, r and t take m_skip to 1,
        // 2 and 3, their ends take it back to 0, and reading goes on after del.
        if (m_skip > 0) {
            ++m_skip;
            return;
        }
        const QStringView name = m_xml.name();
        const QStringView uri = m_xml.namespaceUri();
        if (uri == QLatin1String("http://schemas.openxmlformats.org/markup-compatibility/2006")) {
            // Of two forms of the same content, the one for older readers.
            if (name == QLatin1String("Fallback"))
                m_skip = 1;
            return;
        }
        if (!isWordNamespace(uri))
            return;
        if (name == QLatin1String("document")) {
            m_sawDocument = true;
        } else if (name == QLatin1String("body")) {
            m_inBody = true;
        } else if (!m_inBody) {
            // Outside the body no flag below is set, and end() ignores elements there as well,
            // which keeps the two in step.
            return;
        } else if (name == QLatin1String("del") || name == QLatin1String("moveFrom") || name == QLatin1String("delText")
                   || name == QLatin1String("delInstrText")) {
            m_skip = 1;
        } else if (name == QLatin1String("p")) {
            ++m_paragraphDepth;
        } else if (name == QLatin1String("pPr")) {
            m_inParagraphProperties = true;
        } else if (name == QLatin1String("pageBreakBefore")) {
            // Paragraph properties stand before the runs, so the break lands ahead of the
            // paragraph's text.
            if (m_inParagraphProperties && isOn(m_xml.attributes()))
                m_out.pageBreak();
        } else if (name == QLatin1String("sectPr")) {
            sectionProperties();
        } else if (name == QLatin1String("type") && m_inSectionProperties) {
            m_sectionType = attribute(m_xml.attributes(), QLatin1String("val")).toString();
        } else if (name == QLatin1String("r")) {
            ++m_runDepth;
            m_runHidden = false;
        } else if (name == QLatin1String("rPr")) {
            // Run properties inside paragraph properties describe the paragraph mark; a vanish
            // there must not hide the runs.
            m_inRunProperties = m_runDepth > 0 && !m_inParagraphProperties;
        } else if (name == QLatin1String("vanish")) {
            if (m_inRunProperties)
                m_runHidden = isOn(m_xml.attributes());
        } else if (name == QLatin1String("t")) {
            m_inText = true;
        } else if (name == QLatin1String("instrText")) {
            m_inFieldCode = !m_fields.isEmpty();
        } else if (name == QLatin1String("fldChar")) {
            fieldCharacter(attribute(m_xml.attributes(), QLatin1String("fldCharType")));
        } else if (name == QLatin1String("fldSimple")) {
            // Its content is the field's result.
            if (!isLink(attribute(m_xml.attributes(), QLatin1String("instr"))))
                m_skip = 1;
        } else if (m_runDepth > 0 && !m_inRunProperties && textShown()) {
            // With no run open, as in an ordinary paragraph's properties, a tab element defines a
            // tab stop and must not become a character.
            runContent(name);
        }
    }

    void runContent(QStringView name)
    {
        if (name == QLatin1String("tab")) {
            m_out.append(u'\t');
        } else if (name == QLatin1String("br")) {
            // Column breaks and plain line breaks both just end the line.
            if (attribute(m_xml.attributes(), QLatin1String("type")) == QLatin1String("page"))
                m_out.pageBreak();
            else
                m_out.endLine();
        } else if (name == QLatin1String("cr")) {
            m_out.endLine();
        } else if (name == QLatin1String("noBreakHyphen")) {
            m_out.append(QChar(0x2011));
        }
    }

    void end()
    {
        // The end of the element that began the skip is consumed here too, so the branches below
        // never see it.
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        const QStringView name = m_xml.name();
        if (!isWordNamespace(m_xml.namespaceUri()) || !m_inBody)
            return;
        if (name == QLatin1String("body")) {
            m_inBody = false;
        } else if (name == QLatin1String("p")) {
            m_paragraphDepth = std::max(0, m_paragraphDepth - 1);
            // The line is ended before the mark is taken, so a break put there later falls after
            // this paragraph.
            m_out.endLine();
            if (m_paragraphEndsSection) {
                m_paragraphEndsSection = false;
                m_sectionEnd = m_out.mark();
            }
        } else if (name == QLatin1String("pPr")) {
            m_inParagraphProperties = false;
        } else if (name == QLatin1String("sectPr")) {
            endSectionProperties();
        } else if (name == QLatin1String("r")) {
            m_runDepth = std::max(0, m_runDepth - 1);
            m_runHidden = false;
        } else if (name == QLatin1String("rPr")) {
            m_inRunProperties = false;
        } else if (name == QLatin1String("t")) {
            m_inText = false;
        } else if (name == QLatin1String("instrText")) {
            m_inFieldCode = false;
        }
    }

    void characters()
    {
        if (m_skip > 0)
            return;
        if (m_inFieldCode) {
            // A field's code is never shown, but tells what its result is;
            // a field ended inside its own code has nothing left to tell.
            if (!m_fields.isEmpty())
                m_fields.last().code += m_xml.text();
            return;
        }
        // Indentation between elements also arrives as characters; it is dropped because no text
        // element is open.
        if (m_inText && textShown())
            m_out.append(m_xml.text());
    }

    static bool isLink(QStringView code)
    {
        // Codes are commonly padded with blanks: " HYPERLINK ..." is a link, " PAGE " is not.
        return code.trimmed().startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive);
    }

    void fieldCharacter(QStringView type)
    {
        if (type == QLatin1String("begin")) {
            // A document nests fields only so deep; past that it is hostile.
            if (m_fields.size() < 64)
                m_fields.append(Field());
            else
                ++m_fieldOverflow;
        } else if (m_fieldOverflow > 0) {
            // Fields past the limit are counted but not stored. After 66 begins 64 are listed and
            // the count is 2, so two ends must pass before the list shrinks again.
            if (type == QLatin1String("end"))
                --m_fieldOverflow;
        } else if (type == QLatin1String("separate")) {
            if (!m_fields.isEmpty()) {
                m_fields.last().inResult = true;
                // The code is complete at this point. A field that ends without a separator had no
                // result to show.
                m_fields.last().keepResult = isLink(m_fields.last().code);
            }
        } else if (type == QLatin1String("end")) {
            if (!m_fields.isEmpty())
                m_fields.removeLast();
        }
    }

    // A section's properties close it: inside a paragraph's properties
    // the section ends with that paragraph; the body's last ones close the
    // last section. How a section starts is in its own properties, so a
    // section that starts on a new page puts the break where the previous
    // one ended.
    void sectionProperties()
    {
        m_inSectionProperties = true;
        m_sectionType.clear();
        if (m_inParagraphProperties)
            m_paragraphEndsSection = true;
    }

    void endSectionProperties()
    {
        m_inSectionProperties = false;
        // A section without a type leaves m_sectionType empty, which counts as a new page, the
        // format's default.
        const bool newPage =
            m_sectionType != QLatin1String("continuous") && m_sectionType != QLatin1String("nextColumn");
        if (newPage && m_sectionEnd)
            m_out.breakAt(*m_sectionEnd);
        // Used up whether or not a break was made. This section's own end is marked later, when
        // the paragraph holding its properties closes. The first section finds no mark and so adds
        // no break.
        m_sectionEnd.reset();
    }

    // Held by reference, so the pieces must outlive the Reader.
    const ScriptPieces &m_pieces;
    QXmlStreamReader m_xml;
    ScriptTextBuilder m_out;
    QList<Field> m_fields;
    std::optional<ScriptTextBuilder::Mark> m_sectionEnd;
    QString m_sectionType;
    int m_skip = 0;
    int m_fieldOverflow = 0;
    int m_paragraphDepth = 0;
    // A count and not a flag, because a text box puts runs inside a run.
    int m_runDepth = 0;
    bool m_sawDocument = false;
    bool m_inBody = false;
    bool m_inParagraphProperties = false;
    bool m_inSectionProperties = false;
    bool m_paragraphEndsSection = false;
    bool m_inRunProperties = false;
    bool m_runHidden = false;
    bool m_inText = false;
    bool m_inFieldCode = false;
};

} // namespace

ScriptTextResult read(const ScriptPieces &documentXml)
{
    return Reader(documentXml).read();
}

} // namespace WordDocumentText
