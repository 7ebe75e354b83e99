#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The JSON records of the two push channels and the director's commands.
// The states are written by hand: the word list of a page is encoded once
// when the words change (EncodedWords) and pasted into every state, so a
// push costs the same for a page of ten words and of ten thousand.

// A page's display words as a JSON array, with each word's length in
// user-perceived characters, both made once per page.
class EncodedWords
{
public:
    EncodedWords() = default;
    explicit EncodedWords(const QStringList &words);

    const QStringList &words() const { return m_words; }
    const QList<int> &lengths() const { return m_lengths; }
    // "[...]" of the words as JSON strings.
    const QByteArray &json() const { return m_json; }

private:
    QStringList m_words;
    QList<int> m_lengths;
    QByteArray m_json = QByteArrayLiteral("[]");
};

// One pushed state of the browser view. Keys as written, in this order:
// words, highlightedCharCount, totalCharCount, audioLevels, isListening,
// isDone, fontColor, cueColor, hasNextPage, isActive, highlightWords,
// lastSpokenText.
struct BrowserState
{
    const EncodedWords *words = nullptr; // null: no words
    qint64 highlightedCharCount = 0;
    qint64 totalCharCount = 0;
    QList<double> audioLevels;
    bool isListening = false;
    bool isDone = false;
    QString fontColor = QStringLiteral("#ffffff");
    QString cueColor = QStringLiteral("#ffffff");
    bool hasNextPage = false;
    bool isActive = false;
    bool highlightWords = true;
    QString lastSpokenText;

    // nullopt when a level is not a finite number (JSON has no such value).
    std::optional<QByteArray> toJson() const;
};

// One pushed state of the director page: words, highlightedCharCount,
// totalCharCount, isActive, isDone, isListening, fontColor, cueColor,
// lastSpokenText, audioLevels.
struct DirectorState
{
    const EncodedWords *words = nullptr;
    qint64 highlightedCharCount = 0;
    qint64 totalCharCount = 0;
    bool isActive = false;
    bool isDone = false;
    bool isListening = false;
    QString fontColor = QStringLiteral("#ffffff");
    QString cueColor = QStringLiteral("#ffffff");
    QString lastSpokenText;
    QList<double> audioLevels;

    std::optional<QByteArray> toJson() const;
};

// A message of the director page: a JSON object with a string "type", an
// optional string "text" and an optional integer "readCharCount" (absent or
// null is none). Other keys are ignored; other types are read and ignored
// by the server.
struct DirectorCommand
{
    QString type;
    std::optional<QString> text;
    std::optional<qint64> readCharCount;

    // nullopt when the payload is not such an object.
    static std::optional<DirectorCommand> decode(const QByteArray &payload);
    QByteArray toJson() const;

    bool operator==(const DirectorCommand &) const = default;
};

namespace remotejson {
// Appends text as a JSON string literal (quotes included).
void appendString(QByteArray &out, QStringView text);
} // namespace remotejson
