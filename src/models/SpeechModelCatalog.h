#pragma once

#include "models/CatalogModel.h"

// The catalog shipped as the resource SpeechModelCatalog.json. Loaded once,
// on first use from any thread; missing or malformed means an empty catalog.
namespace SpeechModelCatalog {

const QList<CatalogModel> &models();

// Reads one catalog file by the same rules: empty on any failure.
QList<CatalogModel> load(const QString &path);

} // namespace SpeechModelCatalog
