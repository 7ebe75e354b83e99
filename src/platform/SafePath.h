#pragma once

#include <QString>

// File names that come from outside (a model hub, a catalog, a network peer)
// must be plain names, and the joined path must stay inside its folder.
namespace pelquin {

// True for a plain file name: not empty, no '/' or '\\', not "." or "..",
// no leading '.', no NUL or control characters.
bool isPlainFileName(const QString &name);

// folder + "/" + name when name is plain and the result lies inside folder
// (after resolving "." and ".."); an empty string otherwise.
QString joinPlainName(const QString &folder, const QString &name);

} // namespace pelquin
