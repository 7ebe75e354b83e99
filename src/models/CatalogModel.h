#pragma once

#include "models/ModelHub.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One weight file of a downloadable model.
struct CatalogQuantFile {
    QString filename;
    QString quant;
    quint64 sizeBytes = 0;
    QString sha256;

    QString id() const { return filename; }
    quint64 sizeMB() const { return sizeBytes >> 20; }
    bool operator==(const CatalogQuantFile &) const = default;
};

struct CatalogCapabilities {
    bool streaming = false;
    bool translate = false;
    bool langDetect = false;

    bool operator==(const CatalogCapabilities &) const = default;
};

// One downloadable model: a hub repository pinned to one revision.
struct CatalogModel {
    QString repoID;
    QString revision;
    QString name;
    QString description;
    std::optional<QString> architecture;
    std::optional<QString> parameters;
    std::optional<QString> baseModel;
    std::optional<QString> license;
    QStringList languages;
    CatalogCapabilities capabilities;
    std::optional<double> speedScore;
    std::optional<double> accuracyScore;
    std::optional<QString> defaultQuant;
    QList<CatalogQuantFile> files;
    bool recommended = false;
    std::optional<bool> userAdded;

    QString id() const { return repoID; }
    bool isUserAdded() const { return userAdded.value_or(false); }
    // First file with defaultQuant, else the first file; an empty record when there are no files.
    CatalogQuantFile defaultFile() const;
    std::optional<CatalogQuantFile> file(const QString &quant) const;
    // Built on a checked hub base address; each path piece is percent-encoded.
    QUrl repoURL(const QString &hubBase = ModelHub::defaultBaseAddress()) const;
    QUrl downloadURL(const CatalogQuantFile &file, const QString &hubBase = ModelHub::defaultBaseAddress()) const;
    QString attribution() const;
    QString languageSummary() const;

    bool operator==(const CatalogModel &) const = default;
};

size_t qHash(const CatalogQuantFile &f, size_t seed = 0);
size_t qHash(const CatalogCapabilities &c, size_t seed = 0);
size_t qHash(const CatalogModel &m, size_t seed = 0);

// The JSON file layout shared by the shipped catalog and the user-added list:
// {"models": [ ... ]}. Decoding is all or nothing.
namespace CatalogJson {
std::optional<QList<CatalogModel>> decode(const QByteArray &json, QString *error = nullptr);
// Keys sorted at every level, indented; absent optional fields write no key.
QByteArray encode(const QList<CatalogModel> &models);
} // namespace CatalogJson
