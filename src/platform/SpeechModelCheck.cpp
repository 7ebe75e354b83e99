#include "platform/SpeechModelCheck.h"

#include "platform/PocketSphinxDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <sys/stat.h>

#include <array>
#include <limits>
#include <mutex>

namespace pelquin {

namespace {

using Problem = SpeechModelDamage::Problem;

// Headers are a few hundred bytes; a mdef's phone names a few hundred more.
constexpr qint64 headBytes = 16 * 1024;
// No count in a model comes near this; a larger one is a damaged header.
constexpr qint64 countLimit = qint64(1) << 31;

// Reads the 32-bit integers of a header in the byte order its file was
// written in.
class HeadReader
{
public:
    HeadReader(const QByteArray &bytes, qint64 at, bool bigEndian) : m_bytes(bytes), m_at(at), m_big(bigEndian) {}
    // A count: 0 or more and below countLimit.
    bool count(qint64 *out)
    {
        if (m_at < 0 || m_at + 4 > m_bytes.size())
            return false;
        const char *p = m_bytes.constData() + m_at;
        const qint32 value = m_big ? qFromBigEndian<qint32>(p) : qFromLittleEndian<qint32>(p);
        m_at += 4;
        if (value < 0 || value >= countLimit)
            return false;
        *out = value;
        return true;
    }
    void skip(qint64 bytes) { m_at += bytes; }
    qint64 at() const { return m_at; }
    void setAt(qint64 at) { m_at = at; }

private:
    const QByteArray &m_bytes;
    qint64 m_at;
    bool m_big;
};

// a * b without overflow past countLimit squared; -1 when too large.
qint64 product(std::initializer_list<qint64> factors)
{
    qint64 result = 1;
    for (qint64 f : factors) {
        if (f != 0 && result > std::numeric_limits<qint64>::max() / 4 / f)
            return -1;
        result *= f;
    }
    return result;
}

// The s3 files of an acoustic model (means, variances, transition_matrices,
// mixture_weights): "s3", "key value" lines, "endhdr", a byte-order word,
// the dimensions, the number of floats, the floats and, with "chksum0 yes",
// a checksum word. withVectorLengths: the Gaussian files, whose third
// dimension is followed by a vector length per feature stream.
bool s3Whole(QFile &file, int dimensions, bool withVectorLengths)
{
    const QByteArray head = file.read(headBytes);
    if (!head.startsWith("s3\n"))
        return false;
    const qsizetype end = head.indexOf("endhdr\n");
    if (end < 0)
        return false;
    const bool checksum = head.left(end).contains("chksum0 yes");
    const qint64 magicAt = end + 7;
    if (magicAt + 4 > head.size())
        return false;
    const quint32 magic = qFromLittleEndian<quint32>(head.constData() + magicAt);
    bool big = false;
    if (magic == 0x11223344u)
        big = false;
    else if (qbswap(magic) == 0x11223344u)
        big = true;
    else
        return false;
    HeadReader reader(head, magicAt + 4, big);
    std::array<qint64, 3> dims{};
    for (int i = 0; i < dimensions; ++i) {
        if (!reader.count(&dims[size_t(i)]))
            return false;
    }
    qint64 floats = 0;
    if (withVectorLengths) {
        // n_mgau, n_feat, n_density, then n_feat vector lengths.
        qint64 vector = 0;
        for (qint64 f = 0; f < dims[1]; ++f) {
            qint64 length = 0;
            if (!reader.count(&length))
                return false;
            vector += length;
        }
        floats = product({dims[0], dims[2], vector});
    } else {
        floats = product({dims[0], dims[1], dims[2]});
    }
    qint64 stated = 0;
    if (floats < 0 || !reader.count(&stated) || stated != floats)
        return false;
    return file.size() >= reader.at() + floats * 4 + (checksum ? 4 : 0);
}

// The semi-continuous models' sendump: length-prefixed header strings up to
// a zero length, the numbers of codewords and of densities, then a byte per
// density, codeword and feature stream.
bool sendumpWhole(QFile &file)
{
    const QByteArray head = file.read(headBytes);
    if (head.size() < 4)
        return false;
    // No byte-order word: a first length too large to be one says the file
    // is of the other order.
    const bool big = qFromLittleEndian<quint32>(head.constData()) > 0xffffu;
    HeadReader reader(head, 0, big);
    qint64 features = 1;
    qint64 clusters = 0;
    for (;;) {
        qint64 length = 0;
        if (!reader.count(&length) || length > 4096)
            return false;
        if (length == 0)
            break;
        if (reader.at() + length > head.size())
            return false;
        const QByteArray line = head.mid(reader.at(), length);
        reader.skip(length);
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 2 && words[0] == "feature_count")
            features = words[1].toLongLong();
        else if (words.size() == 2 && words[0] == "cluster_count")
            clusters = words[1].toLongLong();
    }
    qint64 codewords = 0, densities = 0;
    if (!reader.count(&codewords) || !reader.count(&densities))
        return false;
    if (clusters != 0) // a layout of its own; its header at least was whole
        return true;
    const qint64 bytes = product({features, codewords, densities});
    return bytes >= 0 && file.size() >= reader.at() + bytes;
}

// The model definition: binary ("BMDF") or text ("0.3").
bool mdefWhole(QFile &file)
{
    const QByteArray head = file.read(headBytes);
    if (head.startsWith("0.3")) {
        // Every row of a text definition ends in "N".
        file.seek(std::max<qint64>(0, file.size() - 256));
        const QByteArray tail = file.read(256).trimmed();
        return tail.endsWith('N');
    }
    if (!head.startsWith("BMDF") || head.size() < 12)
        return false;
    const bool big = qFromLittleEndian<quint32>(head.constData() + 4) != 1;
    HeadReader reader(head, 4, big);
    qint64 version = 0, description = 0;
    if (!reader.count(&version) || version != 1 || !reader.count(&description))
        return false;
    reader.skip(description);
    // n_ciphone, n_phone, n_emit_state, n_ci_sen, n_sen, n_tmat, n_sseq,
    // n_ctx, n_cd_tree, sil
    std::array<qint64, 10> n{};
    for (qint64 &value : n) {
        if (!reader.count(&value))
            return false;
    }
    const qint64 ciphones = n[0], phones = n[1], emitting = n[2], sequences = n[6], treeNodes = n[8];
    // The phone names, each ending in a zero, then padding to four bytes.
    qint64 at = reader.at();
    for (qint64 i = 0; i < ciphones; ++i) {
        const qsizetype zero = head.indexOf('\0', at);
        if (zero < 0)
            return false;
        at = zero + 1;
    }
    at = (at + 3) / 4 * 4;
    const qint64 body = product({treeNodes, 8}) + product({phones, 12}) + product({sequences, emitting, 2});
    return body >= 0 && file.size() >= at + body;
}

// A language model in the trie format ends in its vocabulary: as many words
// as it has unigrams, each ending in a zero. A copy cut short lacks words or
// ends inside the binary part before them.
bool trieWhole(QFile &file)
{
    static constexpr char magic[] = "Trie Language Model";
    constexpr qint64 magicLength = sizeof(magic) - 1;
    const qint64 size = file.size();
    if (size < magicLength + 5)
        return false;
    uchar *map = file.map(0, size);
    if (!map)
        return true; // not mappable: the loader will tell
    const auto *bytes = reinterpret_cast<const char *>(map);
    bool whole = false;
    if (QByteArrayView(bytes, magicLength) == QByteArrayView(magic, magicLength)) {
        const quint32 unigrams = qFromLittleEndian<quint32>(bytes + magicLength + 1);
        qint64 end = size - 1; // the zero that ends the word being counted
        qint64 words = 0;
        if (bytes[end] == '\0') {
            while (words < qint64(unigrams)) {
                // A word: one or more bytes that are no control characters.
                qint64 start = end - 1;
                while (start > magicLength && uchar(bytes[start]) >= 0x20)
                    --start;
                if (start == end - 1)
                    break;
                ++words;
                // The first word follows the binary part, which need not end
                // in a zero.
                if (bytes[start] != '\0')
                    break;
                end = start;
            }
        }
        whole = words == qint64(unigrams) && unigrams > 0;
    }
    file.unmap(map);
    return whole;
}

bool languageModelWhole(QFile &file)
{
    const QByteArray head = file.read(64);
    if (head.startsWith("Trie Language Model"))
        return trieWhole(file);
    if (head.trimmed().startsWith("\\data\\")) {
        file.seek(std::max<qint64>(0, file.size() - 256));
        return file.read(256).contains("\\end\\");
    }
    return true; // a format of its own (DMP): the loader tells
}

// A pronunciation dictionary: lines of a word and its phones.
bool dictionaryWhole(QFile &file)
{
    const QByteArray head = file.read(4096);
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray trimmed = line.simplified();
        if (!trimmed.isEmpty())
            return trimmed.contains(' ');
    }
    return false;
}

using Kind = SpeechModelFile;

} // namespace

std::optional<SpeechModelDamage::Problem> checkSpeechModelFile(const QString &path, SpeechModelFile kind)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return Problem::missing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Problem::unreadable;
    if (file.size() == 0)
        return Problem::empty;
    bool whole = true;
    switch (kind) {
    case Kind::mdef:
        whole = mdefWhole(file);
        break;
    case Kind::gaussians:
        whole = s3Whole(file, 3, true);
        break;
    case Kind::matrices:
        whole = s3Whole(file, 3, false);
        break;
    case Kind::sendump:
        whole = sendumpWhole(file);
        break;
    case Kind::languageModel:
        whole = languageModelWhole(file);
        break;
    case Kind::dictionary:
        whole = dictionaryWhole(file);
        break;
    }
    if (!whole)
        return Problem::damaged;
    return std::nullopt;
}

QString SpeechModelDamage::modelName() const
{
    return QFileInfo(folder).fileName();
}

QString SpeechModelDamage::describe() const
{
    switch (problem) {
    case Problem::noAcousticModel:
        return QStringLiteral("the acoustic model folder %1 is missing").arg(file);
    case Problem::missing:
        return QStringLiteral("the file %1 is missing").arg(file);
    case Problem::unreadable:
        return QStringLiteral("the file %1 cannot be read").arg(file);
    case Problem::empty:
        return QStringLiteral("the file %1 is empty").arg(file);
    case Problem::damaged:
        return QStringLiteral("the file %1 is cut short or damaged").arg(file);
    }
    return file;
}

namespace {

// What the files of a model folder are now, as the file system tells
// without reading them: a file written, replaced, cut, removed or made
// unreadable since gives other numbers.
QByteArray folderFingerprint(const QString &folder)
{
    const PocketSphinxModelFiles files = PocketSphinxModelFiles::inFolder(folder);
    const QDir acoustic(files.acousticModel);
    QByteArray out;
    for (const QString &path :
         {files.acousticModel, acoustic.filePath(QStringLiteral("mdef")), acoustic.filePath(QStringLiteral("means")),
          acoustic.filePath(QStringLiteral("variances")), acoustic.filePath(QStringLiteral("transition_matrices")),
          acoustic.filePath(QStringLiteral("sendump")), acoustic.filePath(QStringLiteral("mixture_weights")),
          files.languageModel, files.dictionary}) {
        struct stat info{};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            out.append("-;");
            continue;
        }
        for (const qint64 number :
             {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_mode), qint64(info.st_uid),
              qint64(info.st_size), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
              qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)})
            out.append(QByteArray::number(number)).append(',');
        out.append(';');
    }
    return out;
}

std::optional<SpeechModelDamage> checkSpeechModelFiles(const QString &folder);

} // namespace

std::optional<SpeechModelDamage> checkSpeechModel(const QString &folder)
{
    // A listing and every start of listening check the models; reading a
    // language model's vocabulary again each time would hold up the start
    // for files that did not change.
    struct Checked
    {
        QByteArray fingerprint;
        std::optional<SpeechModelDamage> damage;
    };
    static std::mutex mutex;
    static QHash<QString, Checked> checked;
    const QByteArray fingerprint = folderFingerprint(folder);
    {
        std::lock_guard lock(mutex);
        const auto found = checked.constFind(folder);
        if (found != checked.cend() && found->fingerprint == fingerprint)
            return found->damage;
    }
    std::optional<SpeechModelDamage> damage = checkSpeechModelFiles(folder);
    // Files changed while being read are read again next time.
    if (folderFingerprint(folder) == fingerprint) {
        std::lock_guard lock(mutex);
        checked.insert(folder, Checked{fingerprint, damage});
    }
    return damage;
}

namespace {

std::optional<SpeechModelDamage> checkSpeechModelFiles(const QString &folder)
{
    const PocketSphinxModelFiles files = PocketSphinxModelFiles::inFolder(folder);
    const auto damage = [&folder](const QString &file, Problem problem) {
        return std::optional<SpeechModelDamage>(SpeechModelDamage{folder, file, problem});
    };
    if (!QFileInfo(files.acousticModel).isDir())
        return damage(files.acousticModel, Problem::noAcousticModel);
    const QDir acoustic(files.acousticModel);
    struct Part
    {
        const char *name;
        Kind kind;
    };
    for (const Part &part : {Part{"mdef", Kind::mdef}, Part{"means", Kind::gaussians},
                             Part{"variances", Kind::gaussians}, Part{"transition_matrices", Kind::matrices}}) {
        const QString path = acoustic.filePath(QString::fromLatin1(part.name));
        if (const std::optional<Problem> problem = checkSpeechModelFile(path, part.kind))
            return damage(path, *problem);
    }
    // The mixture weights: compressed (sendump) or plain.
    const QString sendump = acoustic.filePath(QStringLiteral("sendump"));
    const QString weights = acoustic.filePath(QStringLiteral("mixture_weights"));
    if (QFileInfo::exists(sendump) || !QFileInfo::exists(weights)) {
        if (const std::optional<Problem> problem = checkSpeechModelFile(sendump, Kind::sendump))
            return damage(sendump, *problem);
    } else if (const std::optional<Problem> problem = checkSpeechModelFile(weights, Kind::matrices)) {
        return damage(weights, *problem);
    }
    if (const std::optional<Problem> problem = checkSpeechModelFile(files.languageModel, Kind::languageModel))
        return damage(files.languageModel, *problem);
    if (const std::optional<Problem> problem = checkSpeechModelFile(files.dictionary, Kind::dictionary))
        return damage(files.dictionary, *problem);
    return std::nullopt;
}

} // namespace

} // namespace pelquin
