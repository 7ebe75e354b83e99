/*
 * Checks the parser that derives a model's facts from GGUF and legacy ggml headers, and the reader
 * that applies it to a file. Inputs are byte strings from the builder, with malformed parts spelt
 * out by the small encoders below, and parse() hands them over as a bare pointer and size. A
 * result carries a status, 0 for success, together with the facts. The tests on malformed input
 * also hold the parser to leaving the architecture empty when it fails.
 */
#include "ctranscribe/GgufBuilder.h"

#include "ctranscribe/ModelHeader.h"
#include "ctranscribe/ctranscribe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using ctranscribe::parseModelHeader;

namespace {

ctranscribe::HeaderResult parse(const std::string &bytes)
{
    // A heap copy of exactly the file's size, so ASan sees any read past it.
    std::vector<uint8_t> buf(bytes.begin(), bytes.end());
    // An empty input is passed as null with size 0, which must give a format error and not a read.
    return parseModelHeader(buf.empty() ? nullptr : buf.data(), buf.size());
}

// Uses the builder's own encoder, so hand-made pieces have the same byte order as built ones. The
// parameter type picks the width: four bytes here, eight in u64.
std::string u32(uint32_t v)
{
    std::string s;
    gguf::Builder::put(s, v);
    return s;
}
std::string u64(uint64_t v)
{
    std::string s;
    gguf::Builder::put(s, v);
    return s;
}

// An array value nested `depth` levels deep, innermost empty.
std::string nestedArray(int depth)
{
    // Each level takes 12 bytes, four for the element type and eight for the count. Depth 3 is an
    // empty byte array inside two one-element arrays, 36 bytes in all, so even 64 levels make a
    // tiny file. The outermost array tag is not included, as raw() takes it separately.
    std::string inner = u32(gguf::UINT8) + u64(0);
    for (int i = 1; i < depth; ++i)
        inner = u32(gguf::ARRAY) + u64(1) + inner;
    return inner;
}

} // namespace

TEST(ModelHeader, DerivesFactsFromGgufMetadata)
{
    struct Case {
        const char *name;
        gguf::Builder builder;
        std::string arch, variant;
        bool streaming;
        std::vector<std::string> languages;
        bool detect;
        int32_t timestamps;
    };
    // The last two cases show the fallbacks. Without a variant of its own a model takes
    // general.name, and without that the architecture's name. An explicit language_detect of false
    // wins although two languages are listed, and a model that declares nothing but its
    // architecture still gets streaming and word timestamps.
    const Case cases[] = {
        {"streaming parakeet", gguf::streamingModel(), "parakeet", "nemotron-3.5-asr-streaming-0.6b", true, {"en"},
         false, TRANSCRIBE_TIMESTAMPS_WORD},
        {"multilingual whisper", gguf::whisperModel(), "whisper", "base", false, {"en", "de", "ru"}, true,
         TRANSCRIBE_TIMESTAMPS_TOKEN},
        {"version 2, name as variant, explicit detect off",
         std::move(gguf::Builder(2).str("general.architecture", "moonshine").str("general.name", "Moonshine Tiny")
                       .strings("general.languages", {"en", "es"}).boolean("moonshine.language_detect", false)
                       .u32("moonshine.timestamps", 2)),
         "moonshine", "Moonshine Tiny", false, {"en", "es"}, false, TRANSCRIBE_TIMESTAMPS_SEGMENT},
        {"arch only", std::move(gguf::Builder().str("general.architecture", "voxtral_realtime")), "voxtral_realtime",
         "voxtral_realtime", true, {}, false, TRANSCRIBE_TIMESTAMPS_WORD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.builder.bytes());
        // Stops the test here on failure, since the facts mean nothing without a successful
        // status.
        ASSERT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(r.facts.format, "gguf");
        EXPECT_EQ(r.facts.arch, c.arch);
        EXPECT_EQ(r.facts.variant, c.variant);
        EXPECT_EQ(r.facts.streaming, c.streaming);
        EXPECT_EQ(r.facts.languages, c.languages);
        EXPECT_EQ(r.facts.languageDetect, c.detect);
        EXPECT_EQ(r.facts.maxTimestampKind, c.timestamps);
    }
}

TEST(ModelHeader, ManyInterestingKeysKeepMemoryBoundedAndTheArchitecture)
{
    gguf::Builder b;
    // Every key ends like one the parser wants, and the architecture that tells which prefix
    // counts comes only after all 2000. Just the status and the architecture are checked; the
    // languages of the result are left open.
    for (int i = 0; i < 2000; ++i)
        b.strings("x" + std::to_string(i) + ".languages", {"en", "de"});
    b.str("general.architecture", "whisper").strings("whisper.languages", {"ru"});
    const auto r = parse(b.bytes());
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.facts.arch, "whisper");
}

TEST(ModelHeader, ReadsLegacyGgmlWhisperHeaders)
{
    struct Case {
        int32_t vocab, layers, mels;
        const char *variant;
        bool detect;
    };
    // The variant is worked out from three numbers. The layer count gives the size: 4 tiny, 6
    // base, 12 small, 32 large. A vocabulary of 51864 marks an English-only model, which adds
    // ".en" and turns detection off. 51866 with 128 mels is large-v3.
    for (const Case &c : {Case{51864, 4, 80, "tiny.en", false}, Case{51865, 6, 80, "base", true},
                          Case{51866, 32, 128, "large-v3", true}, Case{51864, 12, 80, "small.en", false}}) {
        SCOPED_TRACE(c.variant);
        const auto r = parse(gguf::ggmlHeader(c.vocab, c.layers, c.mels));
        ASSERT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(r.facts.format, "ggml");
        EXPECT_EQ(r.facts.arch, "whisper");
        EXPECT_EQ(r.facts.variant, c.variant);
        EXPECT_FALSE(r.facts.streaming);
        EXPECT_EQ(r.facts.languageDetect, c.detect);
    }
}

TEST(ModelHeader, HostileHeadersFailCleanly)
{
    struct Case {
        const char *name;
        std::string bytes;
        int32_t status;
    };
    // Input not recognised as a model, or without a usable architecture, is a format error; GGUF
    // versions 1 and 4 are version errors; broken structure is corrupt. The huge numbers aim at
    // size arithmetic: 2^61 elements of 8 bytes make 2^64, which wraps to 0 in 64 bits, so
    // multiplying before comparing would let it pass. In "count one more than present" the 12 zero
    // bytes read as an empty key and a type, and then the value is missing.
    const Case cases[] = {
        {"empty file", "", TRANSCRIBE_ERR_MODEL_FORMAT},
        {"three bytes", "GGU", TRANSCRIBE_ERR_MODEL_FORMAT},
        {"wrong magic", "GGUG" + u32(3) + u64(0) + u64(0), TRANSCRIBE_ERR_MODEL_FORMAT},
        {"text file", "hello, this is not a model at all", TRANSCRIBE_ERR_MODEL_FORMAT},
        {"version 1", gguf::Builder(1).str("general.architecture", "whisper").bytes(), TRANSCRIBE_ERR_MODEL_VERSION},
        {"version 4", gguf::Builder(4).str("general.architecture", "whisper").bytes(), TRANSCRIBE_ERR_MODEL_VERSION},
        {"header cut after magic", "GGUF", TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"huge key/value count",
         gguf::Builder().str("general.architecture", "whisper").declaredCount(UINT64_MAX).bytes(),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"count one more than present",
         gguf::Builder().str("general.architecture", "whisper").declaredCount(2).bytes() + std::string(12, '\0'),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"huge string length", "GGUF" + u32(3) + u64(0) + u64(1) + u64(UINT64_MAX) + "general.architecture",
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"huge value string",
         gguf::Builder().raw("general.architecture", gguf::STRING, u64(1ULL << 62) + "whisper").bytes(),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"huge scalar array", gguf::Builder().raw("x.table", gguf::ARRAY, u32(gguf::FLOAT64) + u64(1ULL << 61)).bytes(),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"huge string array",
         gguf::Builder().raw("whisper.languages", gguf::ARRAY, u32(gguf::STRING) + u64(UINT64_MAX / 2)).bytes(),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"huge array of arrays", gguf::Builder().raw("x.t", gguf::ARRAY, u32(gguf::ARRAY) + u64(1ULL << 40)).bytes(),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"arrays nested too deep",
         gguf::Builder().str("general.architecture", "whisper").raw("x.deep", gguf::ARRAY, nestedArray(64)).bytes(),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"unknown value type", gguf::Builder().raw("x.odd", 13, u64(0)).bytes(), TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"unknown array element type", gguf::Builder().raw("x.odd", gguf::ARRAY, u32(99) + u64(1)).bytes(),
         TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"no architecture", gguf::Builder().str("general.name", "nameless").bytes(), TRANSCRIBE_ERR_MODEL_FORMAT},
        {"architecture of wrong type", gguf::Builder().u32("general.architecture", 7).bytes(),
         TRANSCRIBE_ERR_MODEL_FORMAT},
        {"ggml cut short", gguf::ggmlHeader(51865, 6).substr(0, 30), TRANSCRIBE_ERR_MODEL_CORRUPT},
        {"ggml negative layers", gguf::ggmlHeader(51865, -6), TRANSCRIBE_ERR_MODEL_CORRUPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.bytes);
        EXPECT_EQ(r.status, c.status) << r.error;
        // Several cases have a valid architecture before the broken part. It must not show up in a
        // failed result.
        EXPECT_TRUE(r.facts.arch.empty());
    }
}

TEST(ModelHeader, EveryTruncationOfAValidHeaderFails)
{
    // The float array comes last, so some cuts also fall inside the elements of an array.
    const std::string full = gguf::whisperModel().floats("whisper.mel_filters", 4).bytes();
    // The whole header must parse first, or the failures below would prove nothing about the cut.
    ASSERT_EQ(parse(full).status, 0);
    for (size_t n = 0; n < full.size(); ++n) {
        const auto r = parse(full.substr(0, n));
        // Only failure is required, because the status depends on the cut: a prefix shorter than
        // the magic is a format error, a later one is corrupt.
        EXPECT_NE(r.status, 0) << "prefix of " << n << " bytes parsed";
    }
}

TEST(ModelHeader, FileReaderReportsMissingAndNonRegularFiles)
{
    EXPECT_EQ(ctranscribe::readModelFile("/nonexistent/dir/model.gguf").status, TRANSCRIBE_ERR_MODEL_FILE_NOT_FOUND);
    // A directory exists, so it is not reported as missing but as something that can't be a model.
    EXPECT_EQ(ctranscribe::readModelFile("/tmp").status, TRANSCRIBE_ERR_MODEL_FORMAT);
    // A FIFO with no writer must not hang the load.
    QTemporaryDir dir;
    const QByteArray fifo = dir.filePath(QStringLiteral("model.gguf")).toUtf8();
    // Opening a FIFO for reading normally blocks until somebody opens the other end, and here
    // nobody does.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_EQ(ctranscribe::readModelFile(fifo.constData()).status, TRANSCRIBE_ERR_MODEL_FORMAT);
}

// The fuzzer's seed corpus doubles as a regression suite: every file must
// parse to success or a load status, never crash.
TEST(ModelHeader, FuzzCorpusParsesToKnownStatuses)
{
    const QDir dir(QStringLiteral(PELQUIN_FIXTURES_DIR "/gguf-corpus"));
    const QStringList files = dir.entryList(QDir::Files);
    // A missing directory gives an empty list, and without this check the loop would then pass
    // without parsing anything.
    ASSERT_GE(files.size(), 8);
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        const auto r = parse(data.toStdString());
        EXPECT_TRUE(r.status == 0 || r.status == TRANSCRIBE_ERR_MODEL_FORMAT || r.status == TRANSCRIBE_ERR_MODEL_VERSION
                    || r.status == TRANSCRIBE_ERR_MODEL_CORRUPT)
            << r.status;
        // Holds in both directions: success always comes with an architecture, and failure never
        // does.
        EXPECT_EQ(r.status == 0, !r.facts.arch.empty());
    }
}
