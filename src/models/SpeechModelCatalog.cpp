#include "models/SpeechModelCatalog.h"

#include <QFile>

// The resource lives in a static library: register it explicitly so the
// linker keeps it.
static void initCatalogResource()
{
    Q_INIT_RESOURCE(models);
}

namespace SpeechModelCatalog {

QList<CatalogModel> load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return CatalogJson::decode(file.readAll()).value_or(QList<CatalogModel>{});
}

const QList<CatalogModel> &models()
{
    // A function-local static: concurrent first readers wait for one load.
    static const QList<CatalogModel> shipped = (initCatalogResource(), load(QStringLiteral(":/models/SpeechModelCatalog.json")));
    return shipped;
}

} // namespace SpeechModelCatalog
