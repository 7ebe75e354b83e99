#pragma once

#include "core/ScriptText.h"

#include <QXmlStreamReader>

// Feeds an XML reader with a file's pieces as it asks for them and hands
// each token to step(), which answers false to stop early. Entities are
// never expanded: a reference to one is a fault, as is XML that is not
// well-formed or ends early.
template <typename Step>
bool readXmlPieces(QXmlStreamReader &xml, const ScriptPieces &pieces, Step step)
{
    xml.setNamespaceProcessing(true);
    xml.setEntityExpansionLimit(0);
    while (true) {
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::Invalid)
                break;
            if (token == QXmlStreamReader::EntityReference)
                return false;
            if (!step())
                return true;
        }
        if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            return !xml.hasError();
        const std::optional<QByteArray> piece = pieces();
        if (!piece || piece->isEmpty())
            return false;
        xml.addData(*piece);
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
