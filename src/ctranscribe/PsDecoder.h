// One pocketsphinx decoder (US English), owned by one session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace ctranscribe {

struct RecognisedWord {
    std::string text;      // without pocketsphinx's "(2)" pronunciation marks
    int64_t t0Ms = 0;
    int64_t t1Ms = 0;
};

class PsDecoder {
public:
    // Empty error on success.
    static PsDecoder *create(std::string &error);
    ~PsDecoder();
    PsDecoder(const PsDecoder &) = delete;
    PsDecoder &operator=(const PsDecoder &) = delete;

    // Restarts the time line at 0 (frames count from the stream start).
    bool startStream();
    bool startUtterance();
    bool process(const int16_t *samples, size_t count);
    bool endUtterance();
    bool inUtterance() const { return m_inUtt; }
    bool inSpeech() const;

    // Words of the current hypothesis (partial while an utterance runs).
    std::vector<std::string> hypothesisWords() const;
    // Timed words of the last ended utterance; fillers and silences left out.
    std::vector<RecognisedWord> segmentWords() const;

private:
    PsDecoder() = default;
    ps_decoder_s *m_ps = nullptr;
    bool m_inUtt = false;
};

// Drops fillers ("<s>", "<sil>", "[NOISE]", "++UH++") and pronunciation marks.
bool isFillerWord(const std::string &word);
std::string stripPronunciation(const std::string &word);

} // namespace ctranscribe
