#pragma once

#include <QString>
#include <QStringList>

#include <span>

struct ps_decoder_s;
struct cmd_ln_s;

// One pocketsphinx decoder. Not thread-safe: create, use and destroy it on
// one thread (the recogniser's worker). Loading never runs on the main thread.
//
// pocketsphinx ends the process on a fatal error (a broken model file is
// enough); every call into it here is guarded so that such an error comes
// back as an error value instead.
namespace pelquin {

// Files of a model folder named after its locale, e.g. .../model/en-us holds
// the acoustic model en-us/, en-us.lm.bin and cmudict-en-us.dict.
struct PocketSphinxModelFiles
{
    QString acousticModel;
    QString languageModel;
    QString dictionary;

    static PocketSphinxModelFiles inFolder(const QString &folder);
};

class PocketSphinxDecoder
{
public:
    PocketSphinxDecoder();
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder &) = delete;
    PocketSphinxDecoder &operator=(const PocketSphinxDecoder &) = delete;

    // Loads the model of a folder. Empty on success, else the reason.
    QString load(const QString &modelFolder);
    bool isLoaded() const { return m_ps != nullptr; }

    // Biases recognition toward a page: a small language model of the page's
    // words that the dictionary knows, interpolated with the general model.
    // An empty page (or one without known words) uses the general model.
    // Nothing is rebuilt when the page is unchanged. Only between utterances.
    // Empty on success, else the reason.
    QString setPageText(const QString &pageText);
    // Page words the dictionary knows, lower-cased, in page order (repeats kept).
    QStringList pageWordsInDictionary(const QString &pageText);
    // How many page models have been built (each costs a few tenths of a second).
    int pageModelBuilds() const { return m_pageModelBuilds; }
    // Weight of the page model against the general one.
    static constexpr float pageModelWeight = 0.3f;

    // A stream of utterances: the decoder's voice detector splits the audio at
    // pauses and every finished utterance joins the transcript, so the text
    // covers everything said since beginStream().
    QString beginStream();
    // 16 kHz mono float samples. Empty on success, else the reason.
    QString process(std::span<const float> samples);
    // Decodes what is left and closes the stream. Empty on success.
    QString endStream();
    // The transcript of the stream so far: finished utterances and the
    // hypothesis of the current one, joined by single blanks.
    QString transcript() const;

private:
    QString startUtterance();
    QString finishUtterance();

    ps_decoder_s *m_ps = nullptr;
    cmd_ln_s *m_config = nullptr;
    QString m_pageText;
    bool m_pageModelActive = false;
    int m_pageModelBuilds = 0;
    bool m_inUtterance = false;
    bool m_wasInSpeech = false;
    QString m_committed;
    QString m_hypothesis;
};

} // namespace pelquin
