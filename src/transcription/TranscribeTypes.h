// Plain value records and enumerations of the transcription binding. Every
// text and list the library reports is copied into these, so no library
// memory outlives the call that produced it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// Options go in and results come out as ordinary copyable values. RunOptions and StreamOptions can
// each carry one model-family extension in a std::variant, and the kind() overloads give the
// four-character code that goes with the alternative held. Optional fields keep "not set" apart
// from real values such as 0 or false. The result records compare by value through defaulted
// equality, while Device compares by its handle alone. The library's device type is only declared
// here, because Device keeps a bare pointer to it and does not look inside.
struct transcribe_device;

namespace Transcribe {

// ---- library-wide ----

enum class Backend { automatic, cpu, cpuAccel, metal, vulkan, cuda, rocm };
int32_t cValue(Backend backend);

enum class DeviceType { cpu, gpu, igpu, accel, unknown };
DeviceType deviceTypeFromLibrary(int32_t value);

struct Device {
    QString name;
    QString description;
    QString kind;
    DeviceType deviceType = DeviceType::unknown;
    // Unset and an empty string are two different states, so test for presence before using the
    // id.
    std::optional<QString> deviceId;
    uint64_t memoryTotal = 0;
    uint64_t memoryFree = 0;
    std::optional<int> index;             // absent for the device of a loaded model
    // A borrowed pointer: nothing in this record frees it, and copies of the record share it. It
    // is null by default, and two records with null handles compare equal even when their names
    // differ.
    const transcribe_device *handle = nullptr;

    // Identity is the library handle; nothing else takes part.
    bool operator==(const Device &other) const { return handle == other.handle; }
};

enum class AbiStruct {
    modelLoadParams, sessionParams, runParams, streamParams, capabilities, timings, segment, word, token,
    streamUpdate, streamText, sessionLimits, ext, deviceInfo
};

// The order is no severity scale: debug comes after error. Filter by name, not with a less-than
// comparison.
enum class LogLevel { none, info, warn, error, debug, continuation };
LogLevel logLevelFromLibrary(int32_t value);

// ---- options ----

enum class KvType { automatic, f32, f16 };
enum class TranscriptionTask { transcribe, translate };
// Used both as a request (RunOptions) and as a report (Transcript, Capabilities). Since automatic
// is declared between none and segment, comparing the numeric values does not purely rank the
// level of detail; handle automatic before any such comparison.
enum class TimestampKind { none, automatic, segment, word, token };
TimestampKind timestampKindFromLibrary(int32_t value);
// Three states rather than a bool, so that leaving the choice open differs from an explicit off.
// Itn and Diarize follow the same pattern.
enum class Pnc { byDefault, off, on };
enum class Itn { byDefault, off, on };
enum class Diarize { byDefault, off, on };
enum class Feature { initialPrompt, temperatureFallback, longForm, cancellation, pnc, itn, diarization };
enum class CommitPolicy { automatic, onFinalize, stablePrefix };
enum class StreamState { idle, active, finished, failed };
StreamState streamStateFromLibrary(int32_t value);
// The numbers are written out, so reordering the names cannot shift them.
enum class SortformerPreset { byDefault = 0, veryHighLatency = 1, highLatency = 2, lowLatency = 3 };

// A four-character kind: the bytes in memory order spell the code.
constexpr uint32_t fourCC(const char (&code)[5])
{
    // The array reference takes exactly four characters plus the terminator, so a code of another
    // length does not compile. Each char passes through uint8_t first, because a negative char
    // would otherwise spread its sign bits over the higher bytes. "WHRN" is 57 48 52 4E in hex and
    // gives 0x4E524857, which a little-endian machine stores as W, H, R, N.
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) | static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8
           | static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16
           | static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

struct ModelOptions {
    Backend backend = Backend::automatic;
    std::optional<Device> device;
};

struct SessionOptions {
    int32_t nThreads = 0;
    KvType kvType = KvType::automatic;
    int32_t nCtx = 0;
};

// Every field is optional, so a temperature of 0 or a false flag is a real setting and not a gap.
// Equality looks at presence too: an unset temperature differs from one set to 0.
struct WhisperRunOptions {
    std::optional<QString> initialPrompt;
    std::optional<bool> conditionOnPrevTokens;
    std::optional<int32_t> maxPrevContextTokens;
    std::optional<float> temperature;
    std::optional<float> temperatureInc;
    std::optional<float> compressionRatioThold;
    std::optional<float> logprobThold;
    std::optional<float> noSpeechThold;
    std::optional<uint32_t> seed;
    std::optional<float> maxInitialTimestamp;
    bool operator==(const WhisperRunOptions &) const = default;
};

struct SortformerStreamOptions {
    // Unset and an explicit byDefault are separate values and compare unequal.
    std::optional<SortformerPreset> preset;
    bool operator==(const SortformerStreamOptions &) const = default;
};

// whisper ("WHRN") or sortformer ("SFST").
using RunExtension = std::variant<WhisperRunOptions, SortformerStreamOptions>;
// A RunExtension always holds an alternative, and a default-constructed one holds
// WhisperRunOptions. "No extension" can therefore only be expressed by leaving RunOptions::family
// empty.
uint32_t kind(const RunExtension &extension);

struct RunOptions {
    TranscriptionTask task = TranscriptionTask::transcribe;
    TimestampKind timestamps = TimestampKind::automatic;
    Pnc pnc = Pnc::byDefault;
    Itn itn = Itn::byDefault;
    Diarize diarize = Diarize::byDefault;
    std::optional<QString> language;
    std::optional<QString> targetLanguage;
    bool keepSpecialTags = false;
    // The default is -1, not 0, so a zero-filled record is not the same as a default one.
    int32_t specKDrafts = -1;
    // At most one extension per run, since the variant holds a single alternative.
    // Model::accepts() has an overload for asking the model about it beforehand.
    std::optional<RunExtension> family;
};

struct ParakeetStreamOptions {
    std::optional<int32_t> attContextRight;
    bool operator==(const ParakeetStreamOptions &) const = default;
};
struct ParakeetBufferedStreamOptions {
    // Each of the three can be set alone; the others then stay unset rather than becoming 0.
    std::optional<int32_t> leftMs, chunkMs, rightMs;
    bool operator==(const ParakeetBufferedStreamOptions &) const = default;
};
struct MoonshineStreamingOptions {
    std::optional<int32_t> minDecodeIntervalMs;
    bool operator==(const MoonshineStreamingOptions &) const = default;
};
struct VoxtralRealtimeStreamOptions {
    std::optional<int32_t> numDelayTokens, minDecodeIntervalMs;
    bool operator==(const VoxtralRealtimeStreamOptions &) const = default;
};

// parakeetStream ("PKST"), parakeetBuffered ("PKBS"), moonshineStreaming
// ("MSST") or voxtralRealtime ("VRST").
using StreamExtension = std::variant<ParakeetStreamOptions, ParakeetBufferedStreamOptions, MoonshineStreamingOptions,
                                     VoxtralRealtimeStreamOptions>;
uint32_t kind(const StreamExtension &extension);

struct StreamOptions {
    CommitPolicy commitPolicy = CommitPolicy::automatic;
    uint32_t stablePrefixAgreementN = 0;
    // Takes a StreamExtension, a different variant from the one in RunOptions, so a run extension
    // does not fit here.
    std::optional<StreamExtension> family;
};

// ---- results ----

struct Segment {
    int64_t t0Ms = 0, t1Ms = 0;
    // Each pair is a start and a count, not a start and an end: firstWord 3 with nWords 2 covers
    // words 3 and 4. A count of 0 covers nothing, whatever the start says.
    int32_t firstWord = 0, nWords = 0, firstToken = 0, nTokens = 0;
    QString text;
    int32_t speakerId = 0;
    bool operator==(const Segment &) const = default;
};

// Has no text and no word or token indexes, so it can be matched with a Segment only through the
// times or speakerId.
struct SpeakerSegment {
    int64_t t0Ms = 0, t1Ms = 0;
    int32_t speakerId = 0;
    float p = 0;
    bool operator==(const SpeakerSegment &) const = default;
};

struct Word {
    int64_t t0Ms = 0, t1Ms = 0;
    int32_t segIndex = 0, firstToken = 0, nTokens = 0;
    QString text;
    bool operator==(const Word &) const = default;
};

struct Token {
    int32_t id = 0;
    float p = 0;
    int64_t t0Ms = 0, t1Ms = 0;
    int32_t segIndex = 0, wordIndex = 0;
    QString text;
    bool operator==(const Token &) const = default;
};

struct Timings {
    float loadMs = 0, melMs = 0, encodeMs = 0, decodeMs = 0;
    bool operator==(const Timings &) const = default;
};

struct Transcript {
    QString text;
    QString rawText;
    std::optional<QString> language;
    TimestampKind timestampKind = TimestampKind::none;
    // The lists refer to one another by position: segments name ranges of words and tokens, and
    // words and tokens name their segment. Removing or reordering entries in one list leaves the
    // indexes held in the others pointing at the wrong entries.
    std::vector<Segment> segments;
    std::vector<SpeakerSegment> speakerSegments;
    std::vector<Word> words;
    std::vector<Token> tokens;
    Timings timings;
    // Timings take part, so two runs with identical text but a different decodeMs are unequal.
    // Floats are compared exactly, and a NaN makes a transcript unequal even to its own copy.
    bool operator==(const Transcript &) const = default;
};

struct Capabilities {
    int32_t nativeSampleRate = 0;
    QStringList languages;
    QStringList translateTargetLanguages;
    TimestampKind maxTimestampKind = TimestampKind::none;
    bool supportsLanguageDetect = false;
    bool supportsTranslate = false;
    bool supportsStreaming = false;
    bool supportsSpecDecode = false;
    int64_t maxAudioMs = 0;
    bool operator==(const Capabilities &) const = default;
};

struct SessionLimits {
    int32_t effectiveNCtx = 0;
    int64_t effectiveMaxAudioMs = 0;
    int64_t maxKvBytes = 0;
    bool operator==(const SessionLimits &) const = default;
};

struct StreamUpdate {
    bool resultChanged = false;
    bool isFinal = false;
    int32_t revision = 0;
    int64_t inputReceivedMs = 0;
    int64_t audioCommittedMs = 0;
    int64_t bufferedMs = 0;
    bool committedChanged = false;
    bool tentativeChanged = false;
    bool operator==(const StreamUpdate &) const = default;
};

struct StreamText {
    // Stored as its own string: nothing here keeps it in step with display(), so do not assume
    // that the two match.
    QString full;
    QString committed;
    QString tentative;
    // Committed then tentative, nothing added between them.
    QString display() const { return committed + tentative; }
    bool operator==(const StreamText &) const = default;
};

} // namespace Transcribe
