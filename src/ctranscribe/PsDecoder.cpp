/*
 * Wraps a pocketsphinx decoder: 16-bit samples go in, words come out. After create has loaded the
 * model, the order is startStream, startUtterance, process as often as needed, endUtterance, then
 * segmentWords for the timed words. m_inUtt remembers whether an utterance is open, which makes
 * starting and ending one repeatable.
 */
#include "ctranscribe/PsDecoder.h"

#include <pocketsphinx.h>

#include <mutex>
#include <sstream>
#include <sys/stat.h>

#ifndef CTRANSCRIBE_PS_MODEL_DIR
#define CTRANSCRIBE_PS_MODEL_DIR "/usr/share/pocketsphinx/model/en-us"
#endif

namespace ctranscribe {
namespace {

// pocketsphinx keeps some process-wide state (log file, logmath tables)
// that decoder creation touches; one creation at a time.
std::mutex &initMutex()
{
    static std::mutex m;
    return m;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// pocketsphinx works at 100 frames a second by default.
constexpr int64_t kMsPerFrame = 10;

} // namespace

bool isFillerWord(const std::string &word)
{
    return word.empty() || word[0] == '<' || word[0] == '[' || word.starts_with("++");
}

std::string stripPronunciation(const std::string &word)
{
    // "read(2)" becomes "read"; a word without a parenthesis comes back whole.
    const auto paren = word.find('(');
    return paren == std::string::npos ? word : word.substr(0, paren);
}

PsDecoder *PsDecoder::create(std::string &error)
{
    const std::string dir = CTRANSCRIBE_PS_MODEL_DIR;
    const std::string hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin", dict = dir + "/cmudict-en-us.dict";
    // Checked first, so the error can name the folder that lacks the model.
    if (!exists(hmm) || !exists(lm) || !exists(dict)) {
        error = "pocketsphinx US English model not found under " + dir;
        return nullptr;
    }
    std::lock_guard lock(initMutex());
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) {
        error = "pocketsphinx rejected its configuration";
        return nullptr;
    }
    ps_decoder_t *ps = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!ps) {
        error = "pocketsphinx decoder could not be created";
        return nullptr;
    }
    auto *d = new PsDecoder;
    d->m_ps = ps;
    return d;
}

PsDecoder::~PsDecoder()
{
    if (m_inUtt)
        ps_end_utt(m_ps);
    ps_free(m_ps);
}

bool PsDecoder::startStream()
{
    return ps_start_stream(m_ps) >= 0;
}

bool PsDecoder::startUtterance()
{
    if (m_inUtt)
        return true;
    // A failed start leaves the flag false, so a later call tries again.
    m_inUtt = ps_start_utt(m_ps) >= 0;
    return m_inUtt;
}

bool PsDecoder::process(const int16_t *samples, size_t count)
{
    // The two FALSE arguments mean that the search runs as samples arrive and that this is not the
    // whole utterance.
    return ps_process_raw(m_ps, samples, count, FALSE, FALSE) >= 0;
}

bool PsDecoder::endUtterance()
{
    if (!m_inUtt)
        return true;
    // Cleared before the call, so a failed end is not attempted again by the destructor.
    m_inUtt = false;
    return ps_end_utt(m_ps) >= 0;
}

bool PsDecoder::inSpeech() const
{
    return ps_get_in_speech(m_ps) != 0;
}

std::vector<std::string> PsDecoder::hypothesisWords() const
{
    std::vector<std::string> words;
    int32 score = 0;
    const char *hyp = ps_get_hyp(m_ps, &score);
    // Null when nothing has been recognised yet.
    if (!hyp)
        return words;
    std::istringstream in(hyp);
    std::string w;
    while (in >> w)
        if (!isFillerWord(w))
            words.push_back(stripPronunciation(w));
    return words;
}

std::vector<RecognisedWord> PsDecoder::segmentWords() const
{
    std::vector<RecognisedWord> words;
    // ps_seg_next frees the iterator when it reaches the end; leaving the loop early would need
    // ps_seg_free.
    for (ps_seg_t *seg = ps_seg_iter(m_ps); seg; seg = ps_seg_next(seg)) {
        const char *w = ps_seg_word(seg);
        if (!w || isFillerWord(w))
            continue;
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        // The end frame is inclusive, hence the + 1: frames 20 to 49 give 200 to 500 ms.
        words.push_back({stripPronunciation(w), sf * kMsPerFrame, (ef + 1) * kMsPerFrame});
    }
    return words;
}

} // namespace ctranscribe
