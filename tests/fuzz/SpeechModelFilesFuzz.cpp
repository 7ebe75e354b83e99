// The cheap checks of a speech model's files (headers, sizes and the
// language model's vocabulary) on any bytes: the first byte chooses the
// kind of file, the rest is the file. Whatever the bytes:
// - a file that is there and readable is never called missing or
//   unreadable, and it is called empty exactly when it holds nothing;
// - the formats whose length their header fixes (the s3 files, the
//   compressed mixture weights, a binary model definition) never call a
//   longer copy of a whole file cut short;
// - the same file gives the same answer twice.
#include "FuzzSupport.h"
#include "platform/SpeechModelCheck.h"

#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using pelquin::SpeechModelFile;
    using Problem = pelquin::SpeechModelDamage::Problem;
    if (size == 0)
        return 0;
    constexpr SpeechModelFile kinds[] = {SpeechModelFile::mdef,          SpeechModelFile::gaussians,
                                         SpeechModelFile::matrices,      SpeechModelFile::sendump,
                                         SpeechModelFile::languageModel, SpeechModelFile::dictionary};
    const SpeechModelFile kind = kinds[data[0] % std::size(kinds)];
    const QByteArray content = fuzz::bytes(data + 1, size - 1);

    const QString path = fuzz::writeInput(content, QStringLiteral("model-file"));
    const std::optional<Problem> problem = pelquin::checkSpeechModelFile(path, kind);
    fuzz::check(!problem || *problem == Problem::empty || *problem == Problem::damaged,
                "a readable file called missing or unreadable");
    fuzz::check((problem == Problem::empty) == content.isEmpty(), "empty other than when it holds nothing");
    fuzz::check(pelquin::checkSpeechModelFile(path, kind) == problem, "two answers for one file");

    const bool lengthFromHeader = kind == SpeechModelFile::gaussians || kind == SpeechModelFile::matrices
                                  || kind == SpeechModelFile::sendump
                                  || (kind == SpeechModelFile::mdef && content.startsWith("BMDF"));
    if (!problem && lengthFromHeader) {
        const QString longer = fuzz::writeInput(content + QByteArray(64, '\x5a'), QStringLiteral("longer-file"));
        fuzz::check(!pelquin::checkSpeechModelFile(longer, kind), "a longer copy of a whole file called damaged");
    }
    return 0;
}
