#pragma once

#include <QString>
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QStringList>

#include <span>
#include <utility>
#include <vector>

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
// the acoustic model en-us/, en-us.lm.bin and cmudict-en-us.dict. A model a
// user installs keeps the names it came with: where a file of those names is
// missing, the folder's first acoustic model (a folder holding mdef), its
// first .dict and its first .lm.bin (not a -phone.lm.bin), in name order,
// stand in; where there is none, the missing name is given.
struct PocketSphinxModelFiles
{
    QString acousticModel;
    QString languageModel;
    QString dictionary;

    static PocketSphinxModelFiles inFolder(const QString &folder);
};

// How a decoder searches and what a page's model holds. forReading() is the
// configuration for following a reader of a known text; see
// PocketSphinxDecoderSettings.md for the measurements that chose it.
struct PocketSphinxDecoderSettings
{
    // pocketsphinx options over its defaults, e.g. {"-beam", "1e-40"}.
    std::vector<std::pair<QByteArray, QByteArray>> options;
    // The most frequent words of the general model that join every page's
    // vocabulary, so that an ad-lib is heard as some other word instead of
    // being forced onto the page's words.
    int generalWords = 0;
    // Their share of the page model's unigram probability.
    double generalShare = 0.0;
    // The most frequent words of the general model the decoder knows from
    // the start: the vocabulary of the general model, which serves a page
    // without one known word. A page's words join them when it comes.
    int dictionaryWords = 0;
    // The language weight of page models (0: the decoder's own, -lw).
    double pageLanguageWeight = 0.0;

    static PocketSphinxDecoderSettings forReading();
};

class PocketSphinxDecoder
{
public:
    PocketSphinxDecoder();
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder &) = delete;
    PocketSphinxDecoder &operator=(const PocketSphinxDecoder &) = delete;

    // Loads the model of a folder. Empty on success, else the reason.
    QString load(const QString &modelFolder,
                 const PocketSphinxDecoderSettings &settings = PocketSphinxDecoderSettings::forReading());
    bool isLoaded() const { return m_ps != nullptr; }

    // Recognition for a page: a small language model of the page's words that
    // the dictionary knows, in their order, with the general model's most
    // frequent words beside them. An empty page (or one without known words)
    // uses the general model. The models of the last few pages are kept, so
    // a page seen before (a restarted task, a page turned back to) costs
    // nothing. Only between utterances. Empty on success, else the reason.
    QString setPageText(const QString &pageText);
    // Builds and keeps the model of a page without using it yet, so that
    // setPageText() finds it ready. Only between streams. Empty on success,
    // else the reason.
    QString preparePage(const QString &pageText);
    bool hasPageModel(const QString &pageText) const;
    // Page words the dictionary knows, lower-cased, in page order (repeats kept).
    QStringList pageWordsInDictionary(const QString &pageText);
    // The words of a page as the dictionary spells them: split at blanks,
    // dashes and slashes, lower-cased, letters, digits and inner
    // apostrophes only; empty pieces dropped.
    static QStringList pageWords(const QString &pageText);
    // The language model of a page in ARPA form: unigrams and bigrams of
    // `words` in reading order, and the general words (most frequent first)
    // sharing `generalShare` of the unigram mass by rank.
    static QByteArray pageModelArpa(const QStringList &words, const QStringList &generalWords, double generalShare);
    // How many page models have been built.
    int pageModelBuilds() const { return m_pageModelBuilds; }
    // Page models kept.
    static constexpr int keptPageModels = 4;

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
    // The voice detector closed an utterance and no speech has started
    // since: the speaker is pausing after the last word of transcript().
    bool atPause() const { return m_atPause; }
    // The last process() call began the pause: atPause() turned true in it.
    bool pauseBegan() const { return m_pauseBegan; }

private:
    QString startUtterance();
    QString finishUtterance();
    // The search name of a page's model, built when missing; empty for a
    // page without known words. *error says why none could be built.
    QString pageSearch(const QString &pageText, QString *error);
    QString buildPageModel(const QStringList &words, const QString &searchName);
    QString readPronunciations(const QString &dictionaryPath);
    QString readGeneralWords(const QString &languageModelPath);
    // Adds words (with every pronunciation) to the decoder's dictionary.
    QString addToDecoder(const QStringList &words);

    struct PageModel
    {
        QString text;
        QString search; // empty: the general model
    };

    ps_decoder_s *m_ps = nullptr;
    cmd_ln_s *m_config = nullptr;
    PocketSphinxDecoderSettings m_settings;
    // The whole pronouncing dictionary: word, then its pronunciations.
    QHash<QString, QList<QByteArray>> m_pronunciations;
    // The general model's most frequent words the dictionary knows, most
    // frequent first.
    QStringList m_generalWords;
    // The words of the decoder's own dictionary.
    QSet<QString> m_inDecoder;
    QList<PageModel> m_pages; // most recently used first
    QString m_pageText;
    bool m_hasPage = false;
    int m_pageModelBuilds = 0;
    int m_searchNumber = 0;
    bool m_inUtterance = false;
    bool m_wasInSpeech = false;
    bool m_atPause = false;
    bool m_pauseBegan = false;
    QString m_committed;
    QString m_hypothesis;
};

} // namespace pelquin
