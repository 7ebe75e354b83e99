#include "voice/SpeechMatching.h"

#include "core/WordSplitting.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace SpeechTextAlignment {
namespace {

enum : std::uint8_t {
    kLetter = 1,
    kNumber = 2,
    kSpace = 4,
    kOpen = 8,   // exactly "["
    kClose = 16, // exactly "]"
    kBlank = 32, // exactly " ", where page words are cut
    kLetterOrNumber = kLetter | kNumber,
};

constexpr int kLookAhead = 5;
constexpr int kShortMove = 16;
// The word matcher passes over unspoken page words to reach a spoken one.
// Passing over this many words (or more) is a jump, and a jump needs more
// than one short word to land on: recognisers hear short function words
// ("to", "the", "had") where the speaker said something else, and the page
// has one of them a few words ahead almost everywhere.
constexpr int kJumpWords = 2;
// A spoken word this long (letters and numbers) that is the page word
// exactly lands a jump on its own; a shorter one, or one only like the
// page word, needs the next spoken word to match the next page word.
constexpr int kLandingLetters = 4;
// How many page words before the next one a spoken word is compared with
// to tell a repeat from a misheard word.
constexpr int kRepeatedWords = 3;

std::uint8_t classOfCodePoint(char32_t cp)
{
    std::uint8_t c = 0;
    if (u_isUAlphabetic(UChar32(cp)))
        c |= kLetter;
    if (u_getIntPropertyValue(UChar32(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
        c |= kNumber;
    if (u_isUWhiteSpace(UChar32(cp)))
        c |= kSpace;
    if (cp == U'[')
        c |= kOpen;
    else if (cp == U']')
        c |= kClose;
    else if (cp == U' ')
        c |= kBlank;
    return c;
}

const std::array<std::uint8_t, 128> &asciiClasses()
{
    static const std::array<std::uint8_t, 128> table = [] {
        std::array<std::uint8_t, 128> t{};
        for (char32_t c = 0; c < 128; ++c)
            t[c] = classOfCodePoint(c);
        return t;
    }();
    return table;
}

// Classes of one cluster, from its first code point; the bracket and blank
// marks only for a cluster that is that character alone (a bracket with a
// combining mark is another character).
std::uint8_t classify(QStringView cluster)
{
    if (cluster.isEmpty())
        return 0;
    const char16_t first = cluster[0].unicode();
    if (cluster.size() == 1 && first < 0x80)
        return asciiClasses()[first];
    return classOfCodePoint(pelquin::firstCodePoint(cluster)) & ~(kOpen | kClose | kBlank);
}

constexpr std::uint64_t kHashedKey = std::uint64_t(1) << 63;

// A number per cluster such that two clusters get the same number when they
// are canonically equivalent (after lowercasing, when asked). Single code
// points are themselves; longer clusters are hashed.
std::uint64_t keyOf(QStringView cluster, bool lower)
{
    if (cluster.size() == 1) {
        const char16_t c = cluster[0].unicode();
        if (c < 0x80)
            return (lower && c >= u'A' && c <= u'Z') ? std::uint64_t(c + 32) : std::uint64_t(c);
        // One code point: its simple lowercase is the full one (except for
        // U+0130), and a code point that may stand in NFC is its own NFC.
        if (!QChar::isSurrogate(c) && (!lower || c != 0x0130)) {
            UChar32 k = lower ? u_tolower(c) : UChar32(c);
            if (k == 0x03C2)
                k = 0x03C3;
            if (u_getIntPropertyValue(k, UCHAR_NFC_QUICK_CHECK) == UNORM_YES)
                return std::uint64_t(k);
        }
    }
    QString s = cluster.toString();
    if (lower) {
        s = s.toLower();
    }
    s = s.normalized(QString::NormalizationForm_C);
    if (lower) {
        // Final sigma depends on where the letter stands; a word compares
        // the same wherever it was cut out.
        s.replace(QChar(0x03C2), QChar(0x03C3));
    }
    if (s.size() == 1 && !s[0].isSurrogate())
        return s[0].unicode();
    if (s.size() == 2 && s[0].isHighSurrogate() && s[1].isLowSurrogate())
        return QChar::surrogateToUcs4(s[0], s[1]);
    std::uint64_t h = 14695981039346656037ULL; // FNV-1a
    for (const QChar ch : std::as_const(s)) {
        h ^= ch.unicode();
        h *= 1099511628211ULL;
    }
    return h | kHashedKey;
}

// Quotes and brackets that may close a sentence after its full stop.
bool isClosingMark(char32_t cp)
{
    if (cp == U'"' || cp == U'\'')
        return true;
    const auto category = QChar::category(cp);
    return category == QChar::Punctuation_Close || category == QChar::Punctuation_FinalQuote
           || category == QChar::Punctuation_InitialQuote;
}

bool endsSentence(char32_t cp)
{
    switch (cp) {
    case U'.':
    case U'!':
    case U'?':
    case U'\u2026': // …
    case U'\u203C': // ‼
    case U'\u2047': // ⁇
    case U'\u2048': // ⁈
    case U'\u2049': // ⁉
    case U'\u3002': // 。
    case U'\uFF01': // ！
    case U'\uFF0E': // ．
    case U'\uFF1F': // ？
        return true;
    default:
        return false;
    }
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// UTF-16 boundaries of the clusters of text, 0 first. ASCII needs no break
// iterator: every character is a cluster except CR LF.
void clusterBounds(QStringView text, std::vector<int> &bounds)
{
    bounds.clear();
    bounds.push_back(0);
    if (isAscii(text)) {
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n;) {
            i += (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
            bounds.push_back(int(i));
        }
        return;
    }
    const pelquin::Graphemes g(text.toString());
    bounds.assign(g.boundaries().cbegin(), g.boundaries().cend());
}

// Characters and edit distances run on cluster keys.
using Keys = std::vector<std::uint64_t>;

struct KeySpan
{
    const std::uint64_t *data = nullptr;
    int size = 0;

    std::uint64_t operator[](int i) const { return data[i]; }
    bool operator==(const KeySpan &o) const { return size == o.size && std::equal(data, data + size, o.data); }
};

bool startsWith(KeySpan a, KeySpan prefix)
{
    return prefix.size <= a.size && std::equal(prefix.data, prefix.data + prefix.size, a.data);
}

int levenshtein(KeySpan a, KeySpan b)
{
    std::array<int, 64> stackRow{};
    std::vector<int> heapRow;
    int *row = stackRow.data();
    if (b.size + 1 > int(stackRow.size())) {
        heapRow.resize(std::size_t(b.size) + 1);
        row = heapRow.data();
    }
    for (int j = 0; j <= b.size; ++j)
        row[j] = j;
    for (int i = 1; i <= a.size; ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size; ++j) {
            const int above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size];
}

bool fuzzyMatch(KeySpan a, KeySpan b)
{
    if (a.size == 0 || b.size == 0)
        return false;
    if (a == b)
        return true;
    const int m = std::min(a.size, b.size);
    if (m >= 3 && (startsWith(a, b) || startsWith(b, a)))
        return true;
    int shared = 0;
    while (shared < m && a[shared] == b[shared])
        ++shared;
    if (m >= 3) {
        if (3 * m > 14) {
            if (shared >= 3 * m / 5)
                return true;
        } else if (shared >= 3) {
            return true;
        }
    }
    if (m < 3)
        return false;
    const int allowed = m <= 4 ? 1 : (m <= 8 ? 2 : std::max(a.size, b.size) / 3);
    // The distance is at least the difference in length.
    if (std::abs(a.size - b.size) > allowed)
        return false;
    return levenshtein(a, b) <= allowed;
}

Keys keysOfWord(const QString &word)
{
    const pelquin::Graphemes g(word);
    Keys keys;
    keys.reserve(std::size_t(g.count()));
    for (int i = 0; i < g.count(); ++i)
        keys.push_back(keyOf(g.at(i), false));
    return keys;
}

} // namespace

// A transcript made ready for both matchers. A recogniser's transcripts
// grow at the end and revise only their last words, so what was prepared
// for the one before is kept up to the last blank both share and only the
// rest is prepared again.
struct SpokenText
{
    // Character matcher: the normalised transcript (letters, numbers and
    // whitespace, lowercased).
    Keys chars;
    std::vector<std::uint8_t> charIsLetterOrNumber;
    // Word matcher: each word's letters and numbers, lowercased.
    Keys wordKeys;
    std::vector<std::pair<int, int>> words; // begin, length into wordKeys
    std::vector<int> bounds;

    KeySpan word(int p) const { return {wordKeys.data() + words[std::size_t(p)].first, words[std::size_t(p)].second}; }

    void prepare(QStringView text)
    {
        // Where to resume: the last blank of a plain transcript before the
        // first character that changed.
        std::size_t resume = 0;
        if (m_plain) {
            const qsizetype limit = std::min(text.size(), m_prepared.size());
            const auto differ = std::mismatch(text.begin(), text.begin() + limit, m_prepared.cbegin()).first;
            const int common = int(differ - text.begin());
            resume = std::size_t(std::partition_point(m_checkpoints.cbegin(), m_checkpoints.cend(),
                                                      [common](const Checkpoint &c) { return c.textOffset < common; })
                                 - m_checkpoints.cbegin());
        }
        const Checkpoint from = resume > 0 ? m_checkpoints[resume - 1] : Checkpoint{};
        const QStringView rest = text.mid(from.textOffset);
        // Without cues and without kana or ideographs (all at U+3040 and
        // above), the display words are the runs between whitespace and
        // come out of the same pass.
        const bool plain = (from.textOffset == 0 || m_plain) && std::none_of(rest.begin(), rest.end(), [](QChar c) {
                               return c == u'[' || c.unicode() >= 0x3040;
                           });
        if (!plain)
            return prepareWhole(text);
        m_checkpoints.resize(resume > 0 ? resume - 1 : 0);
        chars.resize(std::size_t(from.chars));
        charIsLetterOrNumber.resize(std::size_t(from.chars));
        wordKeys.resize(std::size_t(from.wordKeys));
        words.resize(std::size_t(from.words));
        clusterBounds(rest, bounds);
        int wordBegin = from.wordBegin;
        const int count = int(bounds.size()) - 1;
        for (int i = 0; i < count; ++i) {
            const QStringView cluster =
                rest.mid(bounds[std::size_t(i)], bounds[std::size_t(i) + 1] - bounds[std::size_t(i)]);
            const std::uint8_t cls = classify(cluster);
            if (cls & kSpace) {
                m_checkpoints.push_back({from.textOffset + bounds[std::size_t(i)], int(chars.size()),
                                         int(wordKeys.size()), int(words.size()), wordBegin});
                chars.push_back(keyOf(cluster, true));
                charIsLetterOrNumber.push_back(0);
                if (wordBegin >= 0)
                    words.emplace_back(wordBegin, int(wordKeys.size()) - wordBegin);
                wordBegin = -1;
                continue;
            }
            if (wordBegin < 0)
                wordBegin = int(wordKeys.size());
            if (cls & kLetterOrNumber) {
                const std::uint64_t key = keyOf(cluster, true);
                chars.push_back(key);
                charIsLetterOrNumber.push_back(1);
                wordKeys.push_back(key);
            }
            // Punctuation belongs to its word but is no character to match.
        }
        if (wordBegin >= 0)
            words.emplace_back(wordBegin, int(wordKeys.size()) - wordBegin);
        m_prepared.resize(from.textOffset);
        m_prepared.append(rest);
        m_plain = true;
    }

private:
    // The state before a blank of the prepared transcript.
    struct Checkpoint
    {
        int textOffset = 0;
        int chars = 0;
        int wordKeys = 0;
        int words = 0;
        int wordBegin = -1;
    };

    // Cues, kana or ideographs: the display words come from the word splitter.
    void prepareWhole(QStringView text)
    {
        chars.clear();
        charIsLetterOrNumber.clear();
        wordKeys.clear();
        words.clear();
        m_checkpoints.clear();
        m_prepared.clear();
        m_plain = false;
        clusterBounds(text, bounds);
        const int count = int(bounds.size()) - 1;
        for (int i = 0; i < count; ++i) {
            const QStringView cluster =
                text.mid(bounds[std::size_t(i)], bounds[std::size_t(i) + 1] - bounds[std::size_t(i)]);
            const std::uint8_t cls = classify(cluster);
            if (cls & (kSpace | kLetterOrNumber)) {
                chars.push_back(keyOf(cluster, true));
                charIsLetterOrNumber.push_back((cls & kSpace) ? 0 : 1);
            }
        }
        const QStringList displayWords = splitTextIntoWords(text.toString().toLower());
        for (const QString &displayWord : displayWords) {
            const pelquin::Graphemes g(displayWord);
            const int begin = int(wordKeys.size());
            for (int i = 0; i < g.count(); ++i) {
                if (classify(g.at(i)) & kLetterOrNumber)
                    wordKeys.push_back(keyOf(g.at(i), true));
            }
            words.emplace_back(begin, int(wordKeys.size()) - begin);
        }
    }

    QString m_prepared; // the transcript the fields describe, when plain
    bool m_plain = false;
    std::vector<Checkpoint> m_checkpoints;
};

// The two matchers over a prepared page and a prepared transcript.
struct MatchEngine
{
    static int nextClose(const PreparedText &t, int offset)
    {
        const auto it = std::lower_bound(t.m_closeBrackets.cbegin(), t.m_closeBrackets.cend(), offset);
        return it == t.m_closeBrackets.cend() ? -1 : *it;
    }

    static int charLevel(const PreparedText &t, int startOffset, const SpokenText &spoken)
    {
        const int n = t.length();
        const int s0 = std::clamp(startOffset, 0, n);
        const int sourceLength = n - s0;
        if (sourceLength == 0)
            return 0;
        const std::uint64_t *keys = t.m_keys.data() + s0;
        const std::uint8_t *classes = t.m_classes.data() + s0;
        const int spokenLength = int(spoken.chars.size());
        int si = 0;
        int pi = 0;
        int last = 0;
        while (pi < spokenLength) {
            const std::uint8_t cls = classes[si];
            if (cls & kOpen) {
                const int close = nextClose(t, s0 + si);
                if (close >= 0) {
                    si = last = close + 1 - s0;
                    if (si == sourceLength)
                        return si;
                    continue;
                }
            }
            if (!(cls & kLetterOrNumber)) {
                if (++si == sourceLength)
                    return last;
                continue;
            }
            if (!spoken.charIsLetterOrNumber[std::size_t(pi)]) {
                ++pi;
                continue;
            }
            const std::uint64_t x = keys[si];
            const std::uint64_t y = spoken.chars[std::size_t(pi)];
            if (x == y) {
                ++si;
                ++pi;
                last = si;
                if (si == sourceLength)
                    return si;
                continue;
            }
            bool found = false;
            const int spokenAhead = std::min(kLookAhead, spokenLength - pi - 1);
            for (int j = 1; j <= spokenAhead; ++j) {
                if (spoken.chars[std::size_t(pi + j)] == x) {
                    pi += j;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
            const int sourceAhead = std::min(kLookAhead, sourceLength - si - 1);
            for (int j = 1; j <= sourceAhead; ++j) {
                if (keys[si + j] == y) {
                    si += j;
                    found = true;
                    break;
                }
            }
            if (!found)
                ++pi;
        }
        // Carry a finished phrase over the punctuation, blanks and cues that
        // follow it, up to the next letter or number.
        int result = last;
        for (int k = si; k < sourceLength;) {
            const std::uint8_t cls = classes[k];
            if (cls & kOpen) {
                const int close = nextClose(t, s0 + k);
                if (close >= 0) {
                    result = k = close + 1 - s0;
                    continue;
                }
            }
            if (cls & kLetterOrNumber)
                break;
            result = k = k + 1;
        }
        return result;
    }

    struct WordView
    {
        int length = 0;
        KeySpan keys;
        bool opensBracket = false;
        bool hasClose = false;
        bool closeFollows = false;

        bool opensCue() const { return opensBracket && closeFollows; }
        bool hasLetterOrNumber() const { return keys.size > 0; }
    };

    static WordView fullWord(const PreparedText &t, std::size_t index)
    {
        const PreparedText::Word &w = t.m_words[index];
        return {w.length, {t.m_wordKeys.data() + w.keyBegin, w.keyLength}, w.opensBracket, w.hasClose, w.closeFollows};
    }

    // The tail of a word that the match start cuts into.
    static WordView partialWord(const PreparedText &t, std::size_t index, int from)
    {
        const PreparedText::Word &w = t.m_words[index];
        const int end = w.start + w.length;
        WordView v;
        v.length = end - from;
        int letters = 0;
        for (int i = from; i < end; ++i) {
            const std::uint8_t cls = t.m_classes[std::size_t(i)];
            if (cls & kLetterOrNumber)
                ++letters;
            if (cls & kClose)
                v.hasClose = true;
        }
        v.keys = {t.m_wordKeys.data() + w.keyBegin + w.keyLength - letters, letters};
        v.opensBracket = (t.m_classes[std::size_t(from)] & kOpen) != 0;
        v.closeFollows = v.hasClose || (index + 1 < t.m_words.size() && t.m_words[index + 1].closeFollows);
        return v;
    }

    // Where the word matcher's last matched word ends (relative to the
    // start, after its blank), and how many spoken words follow it
    // unmatched; matchedEnd is -1 when no word matched.
    struct WordTail
    {
        int matchedEnd = -1;
        int unmatchedAfter = 0;
    };

    static int wordLevel(const PreparedText &t, int startOffset, const SpokenText &spoken, WordTail *tail = nullptr)
    {
        const int s0 = std::clamp(startOffset, 0, t.length());
        const auto first = t.firstWordEndingAfter(s0);
        const std::size_t w0 = std::size_t(first - t.m_words.cbegin());
        const int n = int(t.m_words.size() - w0);
        if (n <= 0)
            return 0;
        const WordView head = t.m_words[w0].start < s0 ? partialWord(t, w0, s0) : fullWord(t, w0);
        const auto word = [&](int k) { return k == 0 ? head : fullWord(t, w0 + std::size_t(k)); };
        const auto matches = [&](const WordView &source, int p) {
            const KeySpan said = spoken.word(p);
            return source.keys == said || fuzzyMatch(source.keys, said);
        };
        const int spokenCount = int(spoken.words.size());
        // Whether spoken word p, matching page word i + j, is evidence enough
        // to pass over the page words i .. i + j - 1.
        const auto landsJump = [&](int i, int j, int p) {
            // Words to be said: cues and symbols are never waited for.
            bool cue = false;
            const auto toSay = [&cue](const WordView &v) {
                if (v.opensCue() || cue) {
                    cue = !v.hasClose;
                    return false;
                }
                return v.hasLetterOrNumber();
            };
            int passed = 0;
            for (int k = i; k < i + j; ++k)
                passed += toSay(word(k)) ? 1 : 0;
            const KeySpan said = spoken.word(p);
            if (passed < kJumpWords || (said.size >= kLandingLetters && said == word(i + j).keys))
                return true;
            // Or the next spoken word is the next page word to say.
            if (p + 1 >= spokenCount)
                return false;
            cue = false;
            for (int k = i + j + 1; k < n; ++k) {
                const WordView v = word(k);
                if (toSay(v))
                    return matches(v, p + 1);
            }
            return false;
        };
        int result = 0;
        const auto consume = [&](int k, const WordView &v) { result += v.length + (k == n - 1 ? 0 : 1); };

        int i = 0;
        int p = 0;
        bool inCue = false;
        while (i < n) {
            if (p >= spokenCount) {
                // Carry the position over the cues and symbol-only words that
                // follow the last spoken word.
                while (i < n) {
                    const WordView v = word(i);
                    if (v.opensCue() || inCue) {
                        consume(i, v);
                        inCue = !v.hasClose;
                    } else if (v.hasLetterOrNumber()) {
                        break;
                    } else {
                        consume(i, v);
                    }
                    ++i;
                }
                return result;
            }
            const WordView v = word(i);
            if (v.opensCue() || inCue) {
                inCue = true;
                consume(i, v);
                if (v.hasClose)
                    inCue = false;
                ++i;
                continue;
            }
            if (!v.hasLetterOrNumber()) {
                consume(i, v);
                ++i;
                continue;
            }
            if (matches(v, p)) {
                consume(i, v);
                ++i;
                ++p;
                if (tail)
                    *tail = {result, spokenCount - p};
                continue;
            }
            bool found = false;
            const int spokenAhead = std::min(kLookAhead, spokenCount - p - 1);
            for (int j = 1; j <= spokenAhead; ++j) {
                if (matches(v, p + j)) {
                    p += j;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
            const int sourceAhead = std::min(kLookAhead, n - i - 1);
            for (int j = 1; j <= sourceAhead; ++j) {
                if (matches(word(i + j), p)) {
                    if (!landsJump(i, j, p))
                        break;
                    for (int k = i; k < i + j; ++k)
                        consume(k, word(k));
                    i += j;
                    found = true;
                    break;
                }
            }
            if (!found)
                ++p;
        }
        return result;
    }
};

int bestOffset(int characterResult, int wordResult, int agreementTolerance)
{
    const long long difference = std::llabs(static_cast<long long>(characterResult) - wordResult);
    if (difference > agreementTolerance)
        return std::max(characterResult, wordResult);
    return static_cast<int>((static_cast<long long>(characterResult) + wordResult) / 2);
}

bool shouldCommit(int characterResult, int wordResult, int current, int rawCandidate, int candidate, bool confirmed)
{
    return static_cast<long long>(candidate) - current < kShortMove   // a small step
           || rawCandidate < candidate                                // moved past a cue
           || confirmed || std::min(characterResult, wordResult) > 0; // both matchers agree there is progress
}

QString normalize(const QString &text)
{
    const QString lower = text.toLower();
    std::vector<int> bounds;
    clusterBounds(lower, bounds);
    QString out;
    out.reserve(lower.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const QStringView cluster = QStringView(lower).mid(bounds[i], bounds[i + 1] - bounds[i]);
        if (classify(cluster) & (kLetterOrNumber | kSpace))
            out += cluster;
    }
    return out;
}

QStringList spokenWordForms(QStringView transcript)
{
    SpokenText spoken;
    spoken.prepare(transcript);
    QStringList forms;
    for (int p = 0; p < int(spoken.words.size()); ++p) {
        const KeySpan w = spoken.word(p);
        QString form;
        for (int i = 0; i < w.size; ++i) {
            // Keys of single code points are the code points themselves.
            const char32_t c = char32_t(w[i] & ~kHashedKey);
            form += (w[i] & kHashedKey) ? QStringLiteral("?") : QString::fromUcs4(&c, 1);
        }
        forms << form;
    }
    return forms;
}

bool isFuzzyMatch(const QString &scriptWord, const QString &spokenWord)
{
    const Keys a = keysOfWord(scriptWord);
    const Keys b = keysOfWord(spokenWord);
    return fuzzyMatch({a.data(), int(a.size())}, {b.data(), int(b.size())});
}

PreparedText::PreparedText() = default;

PreparedText::PreparedText(const QString &text) : m_text(text), m_graphemes(text)
{
    m_ranges = SpeechTextAlignment::annotationRanges(m_graphemes);
    const int n = m_graphemes.count();
    m_keys.resize(std::size_t(n));
    m_classes.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const QStringView cluster = m_graphemes.at(i);
        const std::uint8_t cls = classify(cluster);
        m_classes[std::size_t(i)] = cls;
        m_keys[std::size_t(i)] = keyOf(cluster, true);
        if (cls & kClose)
            m_closeBrackets.push_back(i);
    }
    // Words: the runs between blanks, empty runs dropped.
    for (int i = 0; i < n;) {
        if (m_classes[std::size_t(i)] & kBlank) {
            ++i;
            continue;
        }
        Word w;
        w.start = i;
        w.keyBegin = int(m_wordKeys.size());
        w.opensBracket = (m_classes[std::size_t(i)] & kOpen) != 0;
        for (; i < n && !(m_classes[std::size_t(i)] & kBlank); ++i) {
            const std::uint8_t cls = m_classes[std::size_t(i)];
            if (cls & kLetterOrNumber)
                m_wordKeys.push_back(m_keys[std::size_t(i)]);
            if (cls & kClose)
                w.hasClose = true;
        }
        w.length = i - w.start;
        w.keyLength = int(m_wordKeys.size()) - w.keyBegin;
        m_words.push_back(w);
    }
    bool closeSeen = false;
    for (auto it = m_words.rbegin(); it != m_words.rend(); ++it) {
        closeSeen = closeSeen || it->hasClose;
        it->closeFollows = closeSeen;
    }
    for (Word &w : m_words) {
        int k = w.start + w.length - 1;
        while (k > w.start && isClosingMark(m_graphemes.firstCodePoint(k)))
            --k;
        w.endsSentence = endsSentence(m_graphemes.firstCodePoint(k));
    }
    if (!m_words.empty())
        m_words.back().endsSentence = true;
}

const QString &PreparedText::text() const
{
    return m_text;
}

int PreparedText::length() const
{
    return m_graphemes.count();
}

QStringView PreparedText::textFrom(int offset) const
{
    return QStringView(m_text).mid(m_graphemes.toUtf16(offset));
}

const AnnotationRanges &PreparedText::annotationRanges() const
{
    return m_ranges;
}

int PreparedText::advancePastAnnotations(int offset) const
{
    const int n = length();
    int position = std::clamp(offset, 0, n);
    // Only the cues at and after the position matter, and a chain of cues is
    // followed a few at a time, so the cost does not grow with the page.
    constexpr qsizetype window = 8;
    for (;;) {
        const auto from =
            std::partition_point(m_ranges.cbegin(), m_ranges.cend(),
                                 [position](const AnnotationRange &r) { return r.upperBound <= position; });
        if (from == m_ranges.cend() || position == n)
            return position;
        const qsizetype lo = from - m_ranges.cbegin();
        const qsizetype count = std::min(window, m_ranges.size() - lo);
        const AnnotationRanges slice = m_ranges.mid(lo, count);
        const int moved = SpeechTextAlignment::advancePastAnnotations(m_graphemes, slice, position);
        if (lo + count == m_ranges.size() || moved < slice.last().upperBound)
            return moved;
        position = moved;
    }
}

PreparedText::WordIterator PreparedText::firstWordEndingAfter(int offset) const
{
    return std::partition_point(m_words.cbegin(), m_words.cend(),
                                [offset](const Word &w) { return w.start + w.length <= offset; });
}

int PreparedText::pastWordAndBlank(const Word &w) const
{
    return std::min(w.start + w.length + 1, length());
}

int PreparedText::charLevelMatch(int startOffset, QStringView spoken) const
{
    SpokenText s;
    s.prepare(spoken);
    return MatchEngine::charLevel(*this, startOffset, s);
}

int PreparedText::wordLevelMatch(int startOffset, QStringView spoken) const
{
    SpokenText s;
    s.prepare(spoken);
    return MatchEngine::wordLevel(*this, startOffset, s);
}

} // namespace SpeechTextAlignment

using SpeechTextAlignment::PreparedText;

struct SpeechMatcher::Scratch
{
    SpeechTextAlignment::SpokenText spoken;
    std::vector<int> bounds;
};

SpeechMatcher::SpeechMatcher() : m_text(std::make_shared<PreparedText>()), m_scratch(std::make_unique<Scratch>()) {}

SpeechMatcher::~SpeechMatcher() = default;

void SpeechMatcher::setSourceText(const QString &text)
{
    setPreparedText(std::make_shared<PreparedText>(text));
}

void SpeechMatcher::setPreparedText(std::shared_ptr<const PreparedText> text)
{
    m_text = text ? std::move(text) : std::make_shared<PreparedText>();
    m_matchStart = std::clamp(m_matchStart, 0, m_text->length());
    m_recent.clear();
    m_heardEnd = -1;
}

const QString &SpeechMatcher::sourceText() const
{
    return m_text->text();
}

int SpeechMatcher::sourceLength() const
{
    return m_text->length();
}

const SpeechTextAlignment::AnnotationRanges &SpeechMatcher::annotationRanges() const
{
    return m_text->annotationRanges();
}

int SpeechMatcher::advancePastAnnotations(int offset) const
{
    return m_text->advancePastAnnotations(offset);
}

void SpeechMatcher::beginStream(int position)
{
    setMatchStart(position);
    m_anchor.clear();
    m_anchorKeys.clear();
}

void SpeechMatcher::reanchor(int position, const QString &heardSoFar, pelquin::MonotonicTime now)
{
    anchorAt(position, heardSoFar);
    m_lastJumpAt = now;
}

void SpeechMatcher::anchorAt(int position, const QString &heardSoFar)
{
    setMatchStart(position);
    m_anchor = heardSoFar;
    m_anchorKeys.clear();
    std::vector<int> &bounds = m_scratch->bounds;
    SpeechTextAlignment::clusterBounds(heardSoFar, bounds);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        m_anchorKeys.push_back(
            SpeechTextAlignment::keyOf(QStringView(heardSoFar).mid(bounds[i], bounds[i + 1] - bounds[i]), false));
}

void SpeechMatcher::setMatchStart(int position)
{
    m_matchStart = std::clamp(position, 0, m_text->length());
    m_recent.clear();
    m_heardEnd = -1;
}

void SpeechMatcher::clearRecentMatches()
{
    m_recent.clear();
}

QStringView SpeechMatcher::transcriptAfterAnchor(const QString &spoken)
{
    if (m_anchor.isEmpty())
        return spoken;
    // The part heard before the jump is dropped; the recogniser may still
    // revise the last few characters of it.
    std::vector<int> &bounds = m_scratch->bounds;
    SpeechTextAlignment::clusterBounds(spoken, bounds);
    const int spokenCount = int(bounds.size()) - 1;
    const int anchorCount = int(m_anchorKeys.size());
    const int limit = std::min(spokenCount, anchorCount);
    int shared = 0;
    while (shared < limit
           && m_anchorKeys[std::size_t(shared)]
                  == SpeechTextAlignment::keyOf(
                      QStringView(spoken).mid(bounds[std::size_t(shared)],
                                              bounds[std::size_t(shared) + 1] - bounds[std::size_t(shared)]),
                      false)) {
        ++shared;
    }
    const int drop = std::max(shared, anchorCount - anchorRevisableTail);
    if (drop >= spokenCount)
        return {};
    return QStringView(spoken).mid(bounds[std::size_t(drop)]);
}

std::optional<int> SpeechMatcher::matchCharacters(const QString &spoken, int recognizedCharCount,
                                                  pelquin::MonotonicTime now)
{
    m_heardEnd = -1;
    if (m_lastJumpAt && now - *m_lastJumpAt <= quietAfterJump)
        return std::nullopt;
    const QStringView rest = transcriptAfterAnchor(spoken);
    if (rest.isEmpty())
        return std::nullopt;

    SpeechTextAlignment::SpokenText &said = m_scratch->spoken;
    said.prepare(rest);
    const PreparedText &text = *m_text;
    const int characterResult = SpeechTextAlignment::MatchEngine::charLevel(text, m_matchStart, said);
    SpeechTextAlignment::MatchEngine::WordTail heard;
    const int wordResult = SpeechTextAlignment::MatchEngine::wordLevel(text, m_matchStart, said, &heard);
    if (heard.matchedEnd >= 0) {
        m_heardEnd = std::min(m_matchStart + heard.matchedEnd, text.length());
        m_unmatchedAfterHeard = heard.unmatchedAfter;
    }
    const int best = SpeechTextAlignment::bestOffset(characterResult, wordResult);
    const int rawCandidate = int(std::min<long long>(
        std::min<long long>(static_cast<long long>(best) + m_matchStart, text.length()), lettersBound(wordResult)));
    const int candidate = text.advancePastAnnotations(rawCandidate);
    std::optional<int> moved;
    if (recognizedCharCount < candidate) {
        m_recent.append(candidate);
        if (m_recent.size() > keptCandidates)
            m_recent.removeFirst();
        const auto near = std::count_if(m_recent.cbegin(), m_recent.cend(),
                                        [candidate](int r) { return std::abs(r - candidate) <= confirmDistance; });
        const bool confirmed = m_recent.size() >= 2 && near >= 2;
        if (SpeechTextAlignment::shouldCommit(characterResult, wordResult, recognizedCharCount, rawCandidate, candidate,
                                              confirmed))
            moved = candidate;
    }
    if (const std::optional<int> misheard = misheardWordEnd(said);
        misheard && *misheard > std::max(recognizedCharCount, moved.value_or(-1)))
        moved = misheard;
    if (const std::optional<int> skipped = skippedTo(said, std::max(recognizedCharCount, moved.value_or(-1)))) {
        // The speaker went on further ahead than the matchers look: follow
        // from there, and match what comes next from there too.
        moved = skipped;
        anchorAt(*skipped, spoken);
    }
    return moved;
}

std::optional<int> SpeechMatcher::skippedTo(const SpeechTextAlignment::SpokenText &said, int position) const
{
    using SpeechTextAlignment::KeySpan;
    const PreparedText &text = *m_text;
    const std::vector<PreparedText::Word> &words = text.m_words;
    // The spoken words after the last one the word matcher placed.
    const int spokenCount = int(said.words.size());
    const int tailBegin = m_heardEnd >= 0 ? spokenCount - m_unmatchedAfterHeard : 0;
    std::vector<int> tail;
    for (int p = tailBegin; p < spokenCount; ++p) {
        if (said.word(p).size > 0)
            tail.push_back(p);
    }
    if (int(tail.size()) < skipRunWords)
        return std::nullopt;

    // The page words to be said around the position, in order: cues and
    // symbol-only words are never said.
    const int here = int(text.firstWordEndingAfter(std::clamp(position, 0, text.length())) - words.cbegin());
    const int from = std::max(0, here - skipWindowWords);
    const int to = std::min(int(words.size()), here + skipWindowWords);
    std::vector<int> sayable;
    bool inCue = false;
    for (int k = from; k < to; ++k) {
        const PreparedText::Word &w = words[std::size_t(k)];
        if (w.opensCue() || inCue) {
            inCue = !w.hasClose;
            continue;
        }
        if (w.keyLength > 0)
            sayable.push_back(k);
    }
    const auto pageKeys = [&](int k) { return SpeechTextAlignment::MatchEngine::fullWord(text, std::size_t(k)).keys; };
    // The run ends on the last spoken word or the one before it (the
    // recogniser often revises the last one).
    for (int end = int(tail.size()) - 1; end >= std::max(skipRunWords - 1, int(tail.size()) - 2); --end) {
        int letters = 0;
        for (int r = 0; r < skipRunWords; ++r)
            letters += said.word(tail[std::size_t(end - r)]).size;
        if (letters < skipRunLetters)
            continue;
        int foundAhead = -1;
        int places = 0;
        bool behind = false;
        for (std::size_t at = 0; at + skipRunWords <= sayable.size(); ++at) {
            bool same = true;
            for (int r = 0; r < skipRunWords && same; ++r) {
                const KeySpan spoken = said.word(tail[std::size_t(end - skipRunWords + 1 + r)]);
                same = pageKeys(sayable[at + std::size_t(r)]) == spoken;
            }
            if (!same)
                continue;
            if (sayable[at] < here) {
                behind = true;
            } else {
                foundAhead = sayable[at + skipRunWords - 1];
                ++places;
            }
        }
        if (behind || places != 1)
            continue;
        const int after = text.advancePastAnnotations(text.pastWordAndBlank(words[std::size_t(foundAhead)]));
        if (after > position)
            return after;
        return std::nullopt;
    }
    return std::nullopt;
}

int SpeechMatcher::lettersBound(int wordResult) const
{
    // Letters the character matcher found alone carry the position over the
    // word after the last one the word matcher found, never further: in a
    // speaker's aside, scattered letters of its words match the page here
    // and there, and one small step after another would carry the position
    // a sentence ahead.
    const PreparedText &text = *m_text;
    const int heard = std::clamp(m_matchStart + std::max(wordResult, 0), 0, text.length());
    const auto next = text.firstWordEndingAfter(heard);
    if (next == text.m_words.cend())
        return text.length();
    return text.pastWordAndBlank(*next);
}

std::optional<int> SpeechMatcher::misheardWordEnd(const SpeechTextAlignment::SpokenText &said) const
{
    // The recogniser heard words after the last page word it matched, and
    // none of them is the next page word. While someone reads aloud that is
    // most often the next word heard as another one (a synthetic or unclear
    // "came" heard as "to you"): the next word counts as read now rather
    // than when the word after it is heard. Never more than that one word,
    // never into a new sentence, and not when the speaker went back over
    // the words just read.
    if (m_heardEnd < 0 || m_unmatchedAfterHeard <= 0)
        return std::nullopt;
    const PreparedText &text = *m_text;
    const std::vector<PreparedText::Word> &words = text.m_words;
    const auto next = text.firstWordEndingAfter(m_heardEnd);
    if (next == words.cbegin() || next == words.cend() || next->keyLength == 0 || next->opensBracket)
        return std::nullopt;
    const auto last = std::prev(next);
    if (last->endsSentence || last->keyLength == 0 || last->hasClose)
        return std::nullopt;
    const int spokenCount = int(said.words.size());
    int unmatched = 0;
    for (int p = std::max(0, spokenCount - m_unmatchedAfterHeard); p < spokenCount; ++p) {
        const SpeechTextAlignment::KeySpan spoken = said.word(p);
        if (spoken.size == 0)
            continue;
        ++unmatched;
        // A word of those just read: the speaker is repeating them.
        auto read = next;
        for (int back = 0; back < SpeechTextAlignment::kRepeatedWords && read != words.cbegin(); ++back) {
            --read;
            const SpeechTextAlignment::KeySpan page =
                SpeechTextAlignment::MatchEngine::fullWord(text, std::size_t(read - words.cbegin())).keys;
            if (page.size > 0 && (page == spoken || SpeechTextAlignment::fuzzyMatch(page, spoken)))
                return std::nullopt;
        }
    }
    if (unmatched == 0)
        return std::nullopt;
    return text.advancePastAnnotations(text.pastWordAndBlank(*next));
}

std::optional<int> SpeechMatcher::pauseHeard(const QString &spoken, int recognizedCharCount)
{
    const int position = std::clamp(recognizedCharCount, 0, m_text->length());
    const std::optional<int> covered = sentenceEndAfterPause(position);
    anchorAt(covered.value_or(position), spoken);
    return covered;
}

std::optional<int> SpeechMatcher::sentenceEndAfterPause(int position) const
{
    if (m_heardEnd < 0)
        return std::nullopt;
    const PreparedText &text = *m_text;
    const std::vector<PreparedText::Word> &words = text.m_words;
    // The first word after those the last transcript matched.
    const auto next = text.firstWordEndingAfter(m_heardEnd);
    // The transcript reached the position (or the position took the next
    // word as misheard)...
    if (next == words.cend() || std::max(position, next->start) > next->start + next->length + 1)
        return std::nullopt;
    // ...and stopped inside a sentence: the pause after a finished sentence
    // says nothing about the next one.
    auto before = std::make_reverse_iterator(next);
    while (before != words.crend() && (before->opensCue() || before->keyLength == 0 || before->hasClose))
        ++before;
    if (before == words.crend() || before->endsSentence)
        return std::nullopt;
    // The words left to the end of the sentence; cues are never said.
    int unheard = 0;
    bool inCue = false;
    auto at = next;
    for (; at != words.cend(); ++at) {
        if (at->opensCue() || inCue) {
            inCue = !at->hasClose;
            continue;
        }
        if (at->keyLength > 0)
            ++unheard;
        if (unheard > pauseCoverWords || unheard > m_unmatchedAfterHeard + 1)
            return std::nullopt;
        if (at->endsSentence)
            break;
    }
    if (at == words.cend() || unheard == 0)
        return std::nullopt;
    const int after = text.advancePastAnnotations(text.pastWordAndBlank(*at));
    if (after <= position)
        return std::nullopt;
    return after;
}
