#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// What can still be read of a JSON object file that does not parse as a
// whole: cut short, a bad number or bytes that are not UTF-8 somewhere in
// it, or the object wrapped in something else (an array). The object is the
// first one in the file; its members are found one after the other, each
// value skipped by its brackets and strings, so that a damaged value costs
// only itself and the members after it are still found.
namespace DamagedJson {

struct Member
{
    QString key;
    // Where the value lies in the bytes: from its first byte to the ','
    // or '}' after it (or the end of the file when it runs on to there).
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    // The value when it is whole: it parses on its own, and a number or a
    // word (true, false, null) is followed by ',' or '}', so that "80" cut
    // from "8080" is not taken.
    std::optional<QJsonValue> value;
};

struct Object
{
    QList<Member> members; // in the order of the file, a key as often as it is written
    bool found = false;    // the file holds an object at all
    bool closed = false;   // the object's closing brace was reached
    // The members' whole values; a key written twice keeps its last whole value.
    QJsonObject wholeValues() const;
    // Members whose value was not whole.
    qsizetype damagedMembers() const;
};

Object read(const QByteArray &bytes);

// Reading helpers for a caller that reads one value further (a list item by
// item). Blanks are JSON's four.
qsizetype skipBlanks(QByteArrayView bytes, qsizetype i);
// From the opening quote at i to after the closing one (or the end).
qsizetype skipString(const QByteArray &bytes, qsizetype i);
// From the value at i to the first ',' or closing bracket outside it (its
// place), or the end of the file.
qsizetype skipValue(const QByteArray &bytes, qsizetype i);

} // namespace DamagedJson
