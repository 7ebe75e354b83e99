/*
 * Catalog entries are hashed, searched for files, turned into addresses and display texts, and
 * converted to and from JSON. decode() passes each entry to a Reader whose checks stop at the
 * first error; the caller then gets that message and no partial list. encode() writes the same
 * keys and leaves out unset optionals, which decode() reads as unset again. Byte counts take an
 * integer path in both directions, because a double cannot hold every large one exactly.
 */
#include "models/CatalogModel.h"

#include "models/ModelHub.h"
#include "platform/Numeric.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Whether there is a value is mixed in first, so that an unset optional and one holding an empty
// string or zero are hashed differently.
template <typename T>
size_t hashOptional(const std::optional<T> &v, size_t seed)
{
    seed = qHash(v.has_value(), seed);
    return v ? qHash(*v, seed) : seed;
}

} // namespace

// Equal values must have equal hashes, so a field may be hashed here only if equality compares it
// as well. Leaving a field out merely costs more collisions.
size_t qHash(const CatalogQuantFile &f, size_t seed)
{
    return qHashMulti(seed, f.filename, f.quant, f.sizeBytes, f.sha256);
}

size_t qHash(const CatalogCapabilities &c, size_t seed)
{
    return qHashMulti(seed, c.streaming, c.translate, c.langDetect);
}

// Each result is the seed of the next step, so order counts: the same languages or files in
// another order normally give another hash.
size_t qHash(const CatalogModel &m, size_t seed)
{
    seed = qHashMulti(seed, m.repoID, m.revision, m.name, m.description);
    seed = hashOptional(m.architecture, seed);
    seed = hashOptional(m.parameters, seed);
    seed = hashOptional(m.baseModel, seed);
    seed = hashOptional(m.license, seed);
    seed = qHashRange(m.languages.begin(), m.languages.end(), seed);
    seed = qHash(m.capabilities, seed);
    seed = hashOptional(m.speedScore, seed);
    seed = hashOptional(m.accuracyScore, seed);
    seed = hashOptional(m.defaultQuant, seed);
    for (const CatalogQuantFile &f : m.files)
        seed = qHash(f, seed);
    seed = qHash(m.recommended, seed);
    return hashOptional(m.userAdded, seed);
}

// Tries the file named by defaultQuant, then the first file, then an empty one. With a default of
// "b" and files "a" and "c", the answer is "a". Callers can recognise a model without files by the
// empty filename.
CatalogQuantFile CatalogModel::defaultFile() const
{
    if (defaultQuant) {
        if (auto f = file(*defaultQuant))
            return *f;
    }
    return files.isEmpty() ? CatalogQuantFile{} : files.first();
}

// The comparison is exact, including case, and the first of several files with the same quant
// wins. The result is a copy, so it stays valid when the list changes.
std::optional<CatalogQuantFile> CatalogModel::file(const QString &quant) const
{
    for (const CatalogQuantFile &f : files) {
        if (f.quant == quant)
            return f;
    }
    return std::nullopt;
}

QUrl CatalogModel::repoURL(const QString &hubBase) const
{
    return ModelHub::urlFor(hubBase, ModelHub::repoSegments(repoID));
}

// After the repository's segments come resolve, the revision and the file name, for example
// resolve, main, a.bin. The file is not looked up in files, so the caller must pass one of this
// model's, with its filename set.
QUrl CatalogModel::downloadURL(const CatalogQuantFile &file, const QString &hubBase) const
{
    QStringList segments = ModelHub::repoSegments(repoID);
    segments << QStringLiteral("resolve") << revision << file.filename;
    return ModelHub::urlFor(hubBase, segments);
}

// Unset parts leave no separator behind. A repository "owner/small" with base "owner/big" and
// license "mit" gives "owner/small · from owner/big · MIT".
QString CatalogModel::attribution() const
{
    QStringList parts{repoID};
    if (baseModel)
        parts << QStringLiteral("from ") + *baseModel;
    if (license)
        parts << license->toUpper();
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Five languages en, de, fr, es, it give "en, de, fr +2"; exactly three get no suffix. mid() stops
// at the end of a shorter list, and an empty list gives an empty text.
QString CatalogModel::languageSummary() const
{
    QString text = languages.mid(0, 3).join(QStringLiteral(", "));
    if (languages.size() > 3)
        text += QStringLiteral(" +") + QString::number(languages.size() - 3);
    return text;
}

namespace CatalogJson {

namespace {

// Each check returns true and fills its output, or returns false through fail(). This lets checks
// be chained with &&, where the first failure skips the rest.
struct Reader {
    QString error;

    // The first message is kept, as it is nearest to the cause. Returning false lets a check
    // report and leave in one statement.
    bool fail(const QString &message)
    {
        if (error.isEmpty())
            error = message;
        return false;
    }

    // A missing key yields an undefined value, which is not a string, so it fails with the same
    // message as a wrong type. The output is then left as it was.
    bool text(const QJsonObject &o, const char *key, QString &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
        out = v.toString();
        return true;
    }
    bool optionalText(const QJsonObject &o, const char *key, std::optional<QString> &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // An explicit null counts as a missing key. The reset matters when the output already
        // holds a value.
        if (v.isUndefined() || v.isNull()) {
            out.reset();
            return true;
        }
        if (!v.isString())
            return fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
        out = v.toString();
        return true;
    }
    bool boolean(const QJsonObject &o, const char *key, bool &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool())
            return fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        out = v.toBool();
        return true;
    }
    bool optionalBool(const QJsonObject &o, const char *key, std::optional<bool> &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            out.reset();
            return true;
        }
        if (!v.isBool())
            return fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        out = v.toBool();
        return true;
    }
    bool optionalNumber(const QJsonObject &o, const char *key, std::optional<double> &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            out.reset();
            return true;
        }
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            return fail(QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
        out = v.toDouble();
        return true;
    }
    bool size(const QJsonObject &o, const char *key, quint64 &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble(-1);
        // The fallback of -1 covers values that are not numbers. 1.5 fails because its floor is 1,
        // and the upper bound is 2 to the power 64, the first value a quint64 cannot hold. These
        // checks must come before the conversion below, which relies on the range.
        if (!v.isDouble() || !std::isfinite(d) || d < 0 || std::floor(d) != d || d >= 18446744073709551616.0)
            return fail(QStringLiteral("\"%1\" must be a whole number of bytes").arg(QLatin1String(key)));
        // Whole numbers that fit a signed 64-bit value are kept exactly; only
        // larger ones go through the double.
        const qint64 exact = v.toInteger(-1);
        // -1 means the value does not fit a qint64, since negative ones were refused above.
        // 9007199254740993 stays as it is on the integer path, while a double would turn it into
        // 9007199254740992; from 2 to the power 63 on, the double is used.
        out = exact >= 0 ? quint64(exact) : pelquin::checkedInt<quint64>(d);
        return true;
    }

    bool file(const QJsonValue &value, CatalogQuantFile &f)
    {
        if (!value.isObject())
            return fail(QStringLiteral("a file must be an object"));
        const QJsonObject o = value.toObject();
        // Fields are checked in this order, so with several wrong ones the error names the first.
        return text(o, "filename", f.filename) && text(o, "quant", f.quant) && size(o, "size_bytes", f.sizeBytes)
            && text(o, "sha256", f.sha256);
    }

    // Expects a newly made m, because languages and files are appended to what it holds. After a
    // failure m is partly filled and must be thrown away, as decode() does. Keys not asked for
    // here are ignored.
    bool model(const QJsonValue &value, CatalogModel &m)
    {
        if (!value.isObject())
            return fail(QStringLiteral("a model must be an object"));
        const QJsonObject o = value.toObject();
        if (!(text(o, "repo_id", m.repoID) && text(o, "revision", m.revision) && text(o, "name", m.name)
              && text(o, "description", m.description) && optionalText(o, "architecture", m.architecture)
              && optionalText(o, "parameters", m.parameters) && optionalText(o, "base_model", m.baseModel)
              && optionalText(o, "license", m.license)))
            return false;
        const QJsonValue langs = o.value(QLatin1String("languages"));
        // An empty array passes, but the key itself is required; the same goes for files below.
        if (!langs.isArray())
            return fail(QStringLiteral("\"languages\" must be an array"));
        for (const QJsonValue &l : langs.toArray()) {
            if (!l.isString())
                return fail(QStringLiteral("\"languages\" must hold strings"));
            m.languages << l.toString();
        }
        const QJsonValue caps = o.value(QLatin1String("capabilities"));
        if (!caps.isObject())
            return fail(QStringLiteral("\"capabilities\" must be an object"));
        const QJsonObject c = caps.toObject();
        // All three flags must be present; a missing one is an error and does not count as false.
        if (!(boolean(c, "streaming", m.capabilities.streaming) && boolean(c, "translate", m.capabilities.translate)
              && boolean(c, "lang_detect", m.capabilities.langDetect)))
            return false;
        // The default quant is not matched against the files here; defaultFile() copes with a name
        // that none of them has.
        if (!(optionalNumber(o, "speed_score", m.speedScore) && optionalNumber(o, "accuracy_score", m.accuracyScore)
              && optionalText(o, "default_quant", m.defaultQuant)))
            return false;
        const QJsonValue files = o.value(QLatin1String("files"));
        if (!files.isArray())
            return fail(QStringLiteral("\"files\" must be an array"));
        for (const QJsonValue &fv : files.toArray()) {
            CatalogQuantFile f;
            if (!file(fv, f))
                return false;
            m.files << f;
        }
        // recommended is required, while user_added may be missing and then stays unset, which is
        // distinct from false.
        return boolean(o, "recommended", m.recommended) && optionalBool(o, "user_added", m.userAdded);
    }
};

// The counterpart of Reader::size(). Up to 9223372036854775807 the number is stored as an integer
// and keeps every digit; a larger one is rounded to the nearest double.
QJsonValue sizeValue(quint64 size)
{
    if (size <= quint64(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(size));
    return QJsonValue(double(size));
}

} // namespace

// An empty "models" array gives an empty list, not nullopt, so callers can tell an empty catalog
// from a broken one. error may be null and is written only on failure.
std::optional<QList<CatalogModel>> decode(const QByteArray &json, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    Reader reader;
    QList<CatalogModel> models;
    bool ok = false;
    // Tested first, because a text that fails to parse gives a null document, which the next
    // branch would report as not being an object.
    if (parseError.error != QJsonParseError::NoError) {
        reader.fail(parseError.errorString());
    } else if (!doc.isObject()) {
        // The list declared in the following condition stays in scope for the final branch, which
        // goes through it.
        reader.fail(QStringLiteral("the catalog must be a JSON object"));
    } else if (const QJsonValue list = doc.object().value(QLatin1String("models")); !list.isArray()) {
        reader.fail(QStringLiteral("\"models\" must be an array"));
    } else {
        ok = true;
        for (const QJsonValue &v : list.toArray()) {
            CatalogModel m;
            // One bad entry rejects the whole catalog, including the models already read.
            if (!reader.model(v, m)) {
                ok = false;
                break;
            }
            models << m;
        }
    }
    if (!ok) {
        if (error)
            *error = reader.error;
        return std::nullopt;
    }
    return models;
}

// Fields that Reader::model() requires are written even when empty or false; the optional ones
// only when set. A key renamed here has to be renamed in the Reader too, or decode() will refuse
// the result or lose the value.
QByteArray encode(const QList<CatalogModel> &models)
{
    // QJsonObject keeps its keys sorted, which gives the sorted layout.
    QJsonArray list;
    for (const CatalogModel &m : models) {
        QJsonObject o;
        o.insert(QStringLiteral("repo_id"), m.repoID);
        o.insert(QStringLiteral("revision"), m.revision);
        o.insert(QStringLiteral("name"), m.name);
        o.insert(QStringLiteral("description"), m.description);
        if (m.architecture)
            o.insert(QStringLiteral("architecture"), *m.architecture);
        if (m.parameters)
            o.insert(QStringLiteral("parameters"), *m.parameters);
        if (m.baseModel)
            o.insert(QStringLiteral("base_model"), *m.baseModel);
        if (m.license)
            o.insert(QStringLiteral("license"), *m.license);
        o.insert(QStringLiteral("languages"), QJsonArray::fromStringList(m.languages));
        o.insert(QStringLiteral("capabilities"),
                 QJsonObject{{QStringLiteral("streaming"), m.capabilities.streaming},
                             {QStringLiteral("translate"), m.capabilities.translate},
                             {QStringLiteral("lang_detect"), m.capabilities.langDetect}});
        if (m.speedScore)
            o.insert(QStringLiteral("speed_score"), *m.speedScore);
        if (m.accuracyScore)
            o.insert(QStringLiteral("accuracy_score"), *m.accuracyScore);
        if (m.defaultQuant)
            o.insert(QStringLiteral("default_quant"), *m.defaultQuant);
        QJsonArray files;
        for (const CatalogQuantFile &f : m.files) {
            files.append(QJsonObject{{QStringLiteral("filename"), f.filename},
                                     {QStringLiteral("quant"), f.quant},
                                     {QStringLiteral("size_bytes"), sizeValue(f.sizeBytes)},
                                     {QStringLiteral("sha256"), f.sha256}});
        }
        o.insert(QStringLiteral("files"), files);
        o.insert(QStringLiteral("recommended"), m.recommended);
        // Tests whether there is a value, not what it is, so a stored false is written as well.
        if (m.userAdded)
            o.insert(QStringLiteral("user_added"), *m.userAdded);
        list.append(o);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("models"), list}}).toJson(QJsonDocument::Indented);
}

} // namespace CatalogJson
