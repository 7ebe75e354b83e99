// A scripted stand-in for the transcription library, installed into the
// binding's function table for the life of one FakeLibrary object. Record
// init functions stay the real ones; everything a test scripts is here.
#pragma once

#include "transcription/TranscribeApi.h"

#include <functional>
#include <string>
#include <vector>

// What one run or one utterance of a batch reports. The counts and texts are handed out as they
// stand and are not derived from each other. The char pointers are not owned, so they must stay
// valid while the result is in use; string literals do.
struct FakeResult {
    std::vector<transcribe_segment> segments;
    std::vector<transcribe_word> words;
    // Independent of get_token, which answers for any index.
    int32_t nTokens = 0;
    int32_t nSpeakerSegments = 0;
    int32_t wordCountOverride = 0;   // nonzero: reported as the word count
    const char *language = "en";
    const char *fullText = "full";
    const char *rawText = "raw";
    int32_t timestampKind = TRANSCRIBE_TIMESTAMPS_WORD;
};

struct FakeLibrary {
    FakeLibrary();
    ~FakeLibrary();
    // The lambdas reach the object by its address, so a copy would be a second set of fields that
    // no call ever reads.
    FakeLibrary(const FakeLibrary &) = delete;
    FakeLibrary &operator=(const FakeLibrary &) = delete;

    // For code that holds no reference to the fake, such as a plain function used as a callback.
    // Asserts that one exists.
    static FakeLibrary &current();

    TranscribeApi table;

    std::string version = "0.2.3";
    // load
    int loadCalls = 0;
    transcribe_status loadStatus = 0;
    bool loadNullHandle = false;
    // The -1 here and in the other "last" fields means that no call has been recorded yet.
    int32_t lastBackend = -1;
    const transcribe_device *lastDevice = nullptr;
    int modelFrees = 0;
    // sessions
    transcribe_status sessionStatus = 0;
    bool sessionNullHandle = false;
    int32_t lastThreads = -1, lastKv = -1, lastCtx = -1;
    int sessionFrees = 0;
    // runs
    int runCalls = 0;
    // Replaces the body of a run; its return value becomes the run's status.
    std::function<transcribe_status(transcribe_session *, const float *, int32_t, const transcribe_run_params *)> run;
    int batchCalls = 0;
    int32_t lastUtterances = -1;
    // The status of the batch call as a whole; the list below holds one per utterance and also
    // sets how many results there are.
    transcribe_status batchStatus = 0;
    std::vector<transcribe_status> batchResultStatus;
    std::vector<FakeResult> batchResults;
    FakeResult result;
    // what the last run or stream_begin passed
    std::string lastLanguage;
    bool lastLanguageNull = true;
    uint32_t lastExtKind = 0;
    std::string lastPrompt;
    float lastTemperature = 0;
    int32_t lastAttContextRight = 0;
    int32_t lastCommitPolicy = -1;
    bool lastStreamExtNull = true;
    // abort callback
    transcribe_abort_callback abortCb = nullptr;
    void *abortUser = nullptr;
    int abortRegistrations = 0;
    // streams
    int streamBegins = 0, streamFeeds = 0, streamFinalizes = 0, streamResets = 0;
    transcribe_status beginStatus = 0, feedStatus = 0, finalizeStatus = 0, lastStatus = 0;
    // Only stream_reset changes this, to idle; finalizing leaves it alone.
    int32_t streamState = TRANSCRIBE_STREAM_ACTIVE;
    const char *committed = "committed";
    const char *tentative = " tentative";
    const char *full = "committed tentative";
    // tokenize
    std::vector<int32_t> tokenizeCapacities;
    int32_t tokensNeeded = 3;
    bool tokenizeUnsupported = false;
    // capabilities
    std::vector<const char *> languages;
    bool languagesNull = false;
    int32_t maxTimestampKind = TRANSCRIBE_TIMESTAMPS_WORD;
    // log
    int logSets = 0;
    transcribe_log_callback logCb = nullptr;
    // devices
    struct FakeDevice {
        // Makes device_get return null for this entry, whereas infoStatus gives a valid handle
        // whose details cannot be read.
        bool nullHandle = false;
        transcribe_status infoStatus = 0;
        const char *name = "dev";
        const char *id = "id";
    };
    std::vector<FakeDevice> devices;
    const char *nameOfModelDevice = "model device";
    bool modelDeviceNull = false;
};
