#pragma once

// What must hold for any message a director page (or anybody on the
// network) sends: decoding never crashes, and a decoded command written
// back and read again is the same command, with the same bytes.

#include "remote/RemoteStates.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <string>

inline bool checkDirectorCommand(const uint8_t *data, size_t size, std::string *why)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<DirectorCommand> command = DirectorCommand::decode(payload);
    if (!command)
        return true;
    // A command is always a JSON object whose "type" is a string.
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject() || !document.object().value(QLatin1String("type")).isString()) {
        *why = "decoded something that is not an object with a string type";
        return false;
    }
    const QByteArray written = command->toJson();
    const std::optional<DirectorCommand> again = DirectorCommand::decode(written);
    if (!again) {
        *why = "a written command does not decode: " + written.toStdString();
        return false;
    }
    if (again->toJson() != written) {
        *why = "a command changed on its way through JSON: " + written.toStdString();
        return false;
    }
    if (command->readCharCount && again->readCharCount != command->readCharCount) {
        *why = "readCharCount changed";
        return false;
    }
    return true;
}
