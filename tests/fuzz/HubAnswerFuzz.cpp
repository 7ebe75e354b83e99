// The hub's model-information answer. What the resolver makes of one (the
// entry of a user-added repository) is saved in CustomRepositories.json: it
// must load back as the same entry.
#include "FuzzSupport.h"
#include "models/CatalogModel.h"
#include "models/HuggingFaceRepositoryResolver.h"
#include "models/ModelHub.h"

using Resolver = HuggingFaceRepositoryResolver;

// Builds a catalog entry from the input read as a hub answer, taking only siblings with an LFS
// hash as files, then requires it to come back equal after encoding and decoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    (void)Resolver::hasEngineMagic(input);
    const auto info = Resolver::decode(input);
    if (!info)
        return 0;
    QList<CatalogQuantFile> files;
    for (const Resolver::Sibling &s : info->siblings) {
        if (!s.hasLfs || !s.lfsSha256)
            continue;
        // The LFS size wins over the plain one: no LFS size and a plain size of 7 gives 7, and
        // neither gives 0.
        files << CatalogQuantFile{s.rfilename, {}, s.lfsSize.value_or(s.size.value_or(0)), *s.lfsSha256};
    }
    files = Resolver::labelled(files);
    // Counted afresh from the siblings, so this condition must stay the same as the loop's filter.
    fuzz::check(files.size() == qsizetype(std::count_if(info->siblings.begin(), info->siblings.end(),
                                                       [](const auto &s) { return s.hasLfs && s.lfsSha256; })),
                "labelling lost a file");
    CatalogModel model;
    model.repoID = info->id;
    model.revision = info->sha.value_or(QString());
    const QStringList pieces = ModelHub::repoSegments(info->id);
    // An id without segments is used whole, as last() must not be called on an empty list.
    model.name = Resolver::displayName(pieces.isEmpty() ? info->id : pieces.last());
    model.architecture = info->architecture;
    model.baseModel = info->baseModel;
    model.license = info->license;
    if (!files.isEmpty())
        model.defaultQuant = files.first().quant;
    model.files = files;
    model.userAdded = true;
    const auto again = CatalogJson::decode(CatalogJson::encode({model}));
    // The size is tested before first(), which needs a non-empty list.
    fuzz::check(again && again->size() == 1 && again->first() == model,
                "an entry made from a hub answer does not load back");
    (void)model.downloadURL(model.defaultFile());
    return 0;
}
