#pragma once

#include "core/ScriptText.h"

#include <QXmlStreamReader>

#include <optional>

// The reader is handed blocks of this size, whatever the sizes of the
// pieces they are cut from, so that what it sees (and where it finds a
// fault, such as bytes that are not of the document's encoding) never
// depends on how the file's bytes came in.
inline constexpr qsizetype xmlBlockBytes = 64 * 1024;

// Feeds an XML reader with a file's pieces as it asks for them and hands
// each token to step(), which answers false to stop early; the end of the
// root element ends the reading. Entities are never expanded: a reference
// to one is a fault, as is XML that is not well-formed or ends early.
template <typename Step>
bool readXmlPieces(QXmlStreamReader &xml, const ScriptPieces &pieces, Step step)
{
    xml.setNamespaceProcessing(true);
    xml.setEntityExpansionLimit(0);
    // A zero byte is no character of XML, but the reader fed in pieces may
    // take it for the end of its data: in a document of eight-bit units the
    // bytes before it are read, and needing more is a fault. UTF-16 and
    // UTF-32 ones start with a mark or a zero.
    std::optional<bool> wideUnits;
    bool zeroSeen = false;
    // The document ends with its root element: what follows it is never
    // read, whether it came in the same piece or not.
    int depth = 0;
    // Bytes of the pieces not yet handed on, from taken on.
    QByteArray pending;
    qsizetype taken = 0;
    bool ended = false;
    while (true) {
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::Invalid)
                break;
            if (token == QXmlStreamReader::EntityReference)
                return false;
            if (!step())
                return true;
            if (token == QXmlStreamReader::StartElement)
                ++depth;
            else if (token == QXmlStreamReader::EndElement && --depth == 0)
                return true;
        }
        if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            return !xml.hasError();
        if (zeroSeen)
            return false;
        while (!ended && pending.size() - taken < xmlBlockBytes) {
            const std::optional<QByteArray> piece = pieces();
            if (!piece || piece->isEmpty()) {
                ended = true;
            } else {
                pending.remove(0, taken);
                taken = 0;
                pending += *piece;
            }
        }
        if (pending.size() == taken)
            return false;
        const QByteArray block = pending.mid(taken, xmlBlockBytes);
        taken += block.size();
        if (!wideUnits)
            wideUnits = block.startsWith("\xFF\xFE") || block.startsWith("\xFE\xFF") || block.startsWith('\0')
                        || (block.size() > 1 && block.at(1) == '\0');
        const qsizetype zero = *wideUnits ? -1 : block.indexOf('\0');
        zeroSeen = zero >= 0;
        xml.addData(zeroSeen ? block.left(zero) : block);
    }
}

// readXmlPieces() for a reader of elements: its start(), end() and
// characters() are handed their tokens until out, the pages it builds, is
// over the script's limits. The pages, or why there are none: the limits,
// or XML that is broken or not the format's (recognised: its root was).
template <typename Reader>
ScriptTextResult readXmlElements(QXmlStreamReader &xml, const ScriptPieces &pieces, Reader &reader,
                                 ScriptTextBuilder &out)
{
    const bool wellFormed = readXmlPieces(xml, pieces, [&] {
        switch (xml.tokenType()) {
        case QXmlStreamReader::StartElement:
            reader.start();
            break;
        case QXmlStreamReader::EndElement:
            reader.end();
            break;
        case QXmlStreamReader::Characters:
            reader.characters();
            break;
        default:
            break;
        }
        return !out.overLimit();
    });
    if (out.overLimit())
        return ScriptTextResult{{}, ScriptTextResult::Fault::overLimit};
    if (!wellFormed || !reader.recognised())
        return ScriptTextResult{{}, ScriptTextResult::Fault::damaged};
    return out.result();
}
