#pragma once

#include <QString>

// What the user is told, in the prompter's warning and in the voice settings,
// when the selected on-device model cannot be used. Voice following then
// listens with the system recogniser, and each text says so.
namespace LocalModelNotice {

QString notSelected();
// The selected file is no longer in the models folder.
QString missing(const QString &filename);
// The selected file is there but is no model the engine can load.
QString unusable(const QString &filename);

} // namespace LocalModelNotice
