#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

// Every character count in the program (read counts, offsets, lengths) is in
// user-perceived characters: extended grapheme clusters as ICU finds them.
// QString indexes UTF-16 code units, so these helpers map between the two.
namespace pelquin {

// The clusters of one text, found once; use it when a text is measured or
// indexed more than once.
class Graphemes
{
public:
    Graphemes() = default;
    explicit Graphemes(const QString &text);

    const QString &text() const { return m_text; }

    // Number of clusters.
    int count() const { return int(m_bounds.size()) - 1; }
    bool isEmpty() const { return count() == 0; }

    // UTF-16 index where cluster `offset` starts; offset is clamped into
    // 0..count(), so count() maps to text().size().
    int toUtf16(int offset) const;

    // Cluster that holds UTF-16 index `index` (an index inside a cluster maps
    // to that cluster's start); clamped into 0..count().
    int fromUtf16(int index) const;

    // Text of cluster `offset` (empty outside 0..count()-1).
    QStringView at(int offset) const;

    // Text of the clusters [offset, offset + length), clamped to the text.
    QStringView mid(int offset, int length) const;

    // First UTF-32 code point of cluster `offset` (0 outside the text).
    char32_t firstCodePoint(int offset) const;

    // count() + 1 UTF-16 boundaries, from 0 up to text().size().
    const QList<int> &boundaries() const { return m_bounds; }

private:
    QString m_text;
    QList<int> m_bounds{0};
};

// Calls sink with every cluster end of text after 0, ascending, up to
// text.size(). Linear; ICU reads only the stretches where a cluster rule
// could join two units.
void forEachGraphemeBoundary(QStringView text, const std::function<void(qsizetype)> &sink);

// Whether a cluster ends between two code units whatever comes before or
// after them, as between the letters, blanks and marks of most text. False
// where a rule might join them (before a mark or a joiner, after a
// prepended mark, within Hangul, surrogates, CR LF): ask
// forEachGraphemeBoundary() then. ICU read from such an end finds the
// clusters after it as in the whole text: no rule looks back across it.
class ClusterPairs
{
public:
    ClusterPairs() : m_table(table()) {}

    bool surelyEndsBetween(char16_t before, char16_t after) const
    {
        const quint8 a = m_table[before];
        const quint8 b = m_table[after];
        return (a & endsBefore) && (b & startsAfter) && !(a & b & hangul) && !(before == u'\r' && after == u'\n');
    }

    enum : quint8 { endsBefore = 1, startsAfter = 2, hangul = 4 };

private:
    static const quint8 *table();
    const quint8 *m_table;
};

// Number of extended grapheme clusters in text.
int graphemeCount(QStringView text);

// The first `count` clusters of text (all of it when it has fewer), found
// without walking the rest of a long text.
QStringView leadingGraphemes(QStringView text, int count);

// One-off conversions; build a Graphemes for repeated use.
int graphemeOffsetToUtf16(const QString &text, int offset);
int utf16ToGraphemeOffset(const QString &text, int index);

// First code point of a string (0 for an empty one).
char32_t firstCodePoint(QStringView text);

} // namespace pelquin
