// Unicode text services for merging on-device transcripts: characters
// (extended grapheme clusters), word ranges, separator classes and the
// case- and diacritic-insensitive comparison.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace TranscriptText {

// One extended grapheme cluster per element, each in NFC so that canonically
// equivalent characters compare equal as plain strings.
using Characters = QStringList;

Characters characters(const QString &text);
// The characters [from, to) as one string; to < 0 means to the end.
QString joined(const Characters &chars, qsizetype from = 0, qsizetype to = -1);
// chars begins with prefix, character for character.
bool startsWith(const Characters &chars, const Characters &prefix);

// Unicode White_Space (line breaks included).
bool isWhitespace(char32_t scalar);
// General category P or S.
bool isPunctuationOrSymbol(char32_t scalar);
// Whitespace, or every scalar punctuation or symbol.
bool isSeparatorCharacter(QStringView character);
inline bool isWordBearing(QStringView character) { return !isSeparatorCharacter(character); }

// Folded form for loose comparison: combining marks removed, case folded.
QString looseKey(QStringView text);
bool looselyEqual(QStringView a, QStringView b);

// Trims Unicode White_Space from both ends.
QString trimmed(QStringView text);

struct Range {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const Range &) const = default;
};

// Word ranges as UTF-16 offsets of text, in text order; spaces and
// punctuation between words belong to no word.
std::vector<Range> wordRangesUtf16(QStringView text);
// The same over characters, as character offsets.
std::vector<Range> wordRanges(const Characters &chars);

} // namespace TranscriptText
