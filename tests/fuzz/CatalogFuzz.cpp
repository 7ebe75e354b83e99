// The model catalog layout, read for the shipped catalog and for the user's
// CustomRepositories.json: whatever decodes writes back in a form that
// decodes to the same models, and the same bytes again; the addresses and
// texts built from a decoded model never fail.
#include "FuzzSupport.h"
#include "models/CatalogModel.h"
#include "models/ModelRepositoryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    const auto models = CatalogJson::decode(fuzz::bytes(data, size), &error);
    if (!models) {
        fuzz::check(!error.isEmpty(), "a refused catalog carries no reason");
        return 0;
    }
    const QByteArray written = CatalogJson::encode(*models);
    const auto again = CatalogJson::decode(written);
    fuzz::check(again.has_value(), "a decoded catalog does not decode once written");
    fuzz::check(*again == *models, "a written catalog decodes to other models");
    fuzz::check(CatalogJson::encode(*again) == written, "writing is not stable");
    for (const CatalogModel &m : *models) {
        const QUrl page = m.repoURL();
        const CatalogQuantFile file = m.defaultFile();
        const QUrl download = m.downloadURL(file);
        // An address built from a catalog stays on the hub.
        fuzz::check(page.isEmpty() || page.host() == QUrl(ModelHub::defaultBaseAddress()).host(),
                    "a repository page leaves the hub");
        fuzz::check(download.isEmpty() || download.host() == QUrl(ModelHub::defaultBaseAddress()).host(),
                    "a download address leaves the hub");
        (void)m.attribution();
        (void)m.languageSummary();
        (void)ModelRepositoryStore::normalizeRepoID(m.repoID);
    }
    return 0;
}
