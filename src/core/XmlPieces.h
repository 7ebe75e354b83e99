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
