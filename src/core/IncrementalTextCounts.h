#pragma once

#include <QStringView>

#include <vector>

// The word count (as scriptWordCount gives it) and the character count
// (grapheme clusters) of one text, kept in pieces so that an edit recounts
// only the pieces it touches. The text is cut only where neither count can
// change by the cut: after a line feed, and after a blank that a letter or
// digit follows. The counts kept always equal a full count of the whole
// text; a holder that reads only one of them has only that one kept (the
// other stays 0).
class IncrementalTextCounts
{
public:
    enum Kept {
        words = 1,
        characters = 2,
        wordsAndCharacters = words | characters,
    };

    IncrementalTextCounts() = default;
    explicit IncrementalTextCounts(QStringView text, Kept kept = wordsAndCharacters) : m_kept(kept) { reset(text); }

    // Counts text from scratch.
    void reset(QStringView text);

    // text is the whole text after an edit that replaced the `removed` code
    // units at `position` with `added` new ones.
    void edit(QStringView text, int position, int removed, int added);

    int wordCount() const { return m_words; }
    int characterCount() const { return m_characters; }
    // UTF-16 length of the text counted.
    int length() const { return m_length; }

private:
    struct Piece
    {
        int length = 0;
        int words = 0;
        int characters = 0;
    };

    // Appends the pieces of text[from, to) (both ends are cuts or text ends).
    void countRange(QStringView text, int from, int to, std::vector<Piece> &out) const;

    Kept m_kept = wordsAndCharacters;
    std::vector<Piece> m_pieces;
    int m_words = 0;
    int m_characters = 0;
    int m_length = 0;
};
