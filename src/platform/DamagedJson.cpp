/*
 * Recovers members from a JSON object by scanning its bytes instead of parsing it as a whole.
 * read() finds the first brace, then uses the skip helpers to mark where each key and value ends
 * and hands each such range to parsed(), which lets Qt judge it alone. A value that fails keeps
 * its place in the list without a value, and scanning goes on at the next comma.
 */
#include "platform/DamagedJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace DamagedJson {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// One JSON value of the bytes, parsed on its own; nullopt when it does not.
std::optional<QJsonValue> parsed(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    while (to > from && isBlank(bytes.at(to - 1)))
        --to;
    if (to <= from)
        return std::nullopt;
    // QJsonDocument takes only an array or an object at the top level, so the range is put in
    // brackets: 80 is parsed as [80]. The size check then makes sure that it held exactly one
    // value.
    QByteArray wrapped;
    wrapped.reserve(to - from + 2);
    wrapped.append('[').append(QByteArrayView(bytes.constData() + from, to - from)).append(']');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

} // namespace

qsizetype skipBlanks(QByteArrayView bytes, qsizetype i)
{
    while (i < bytes.size() && isBlank(bytes.at(i)))
        ++i;
    return i;
}

qsizetype skipString(const QByteArray &bytes, qsizetype i)
{
    for (++i; i < bytes.size(); ++i) {
        // The byte after a backslash is stepped over, so an escaped quote does not end the string.
        // A backslash as the last byte moves i past the end, which is why the end of the bytes is
        // returned and not i.
        if (bytes.at(i) == '\\')
            ++i;
        else if (bytes.at(i) == '"')
            return i + 1;
    }
    return bytes.size();
}

qsizetype skipValue(const QByteArray &bytes, qsizetype i)
{
    // Depth counts both kinds of bracket together without matching them. From the start of
    // [1,2],"b" the inner comma is passed at depth 1 and the result is 5, the comma after the
    // bracket. Strings are skipped whole, so commas and brackets inside them do not count.
    int depth = 0;
    while (i < bytes.size()) {
        const char c = bytes.at(i);
        if (c == '"') {
            i = skipString(bytes, i);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
        ++i;
    }
    return bytes.size();
}

Object read(const QByteArray &bytes)
{
    Object object;
    const qsizetype size = bytes.size();
    // The object: the first brace outside a string, whatever is around it.
    qsizetype i = 0;
    while (i < size && bytes.at(i) != '{')
        i = bytes.at(i) == '"' ? skipString(bytes, i) : i + 1;
    if (i >= size)
        return object;
    object.found = true;
    i = skipBlanks(bytes, i + 1);
    while (i < size) {
        const char c = bytes.at(i);
        if (c == '}') {
            object.closed = true;
            break;
        }
        if (c == ',') {
            i = skipBlanks(bytes, i + 1);
            continue;
        }
        qsizetype next = i;
        if (c == '"') {
            const qsizetype keyEnd = skipString(bytes, i);
            const qsizetype colon = skipBlanks(bytes, keyEnd);
            if (colon >= size)
                break; // cut in or after the key
            if (bytes.at(colon) == ':') {
                Member member;
                member.valueStart = skipBlanks(bytes, colon + 1);
                member.valueEnd = skipValue(bytes, member.valueStart);
                const std::optional<QJsonValue> key = parsed(bytes, i, keyEnd);
                // A member whose key cannot be read is left out of the list altogether, so
                // damagedMembers() does not count it either.
                if (key && key->isString()) {
                    member.key = key->toString();
                    member.value = parsed(bytes, member.valueStart, member.valueEnd);
                    // A number or a word that runs to the end may be cut.
                    if (member.value && member.valueEnd >= size && !member.value->isString() && !member.value->isArray()
                        && !member.value->isObject())
                        member.value.reset();
                    object.members.append(member);
                }
                next = member.valueEnd;
            } else {
                // A string without a colon is not a key; everything up to the next comma or
                // closing bracket is passed over with it.
                next = skipValue(bytes, colon);
            }
        } else {
            // Damage where a key should be: on to the next member.
            next = skipValue(bytes, i);
        }
        if (next >= size)
            break;
        // Here next stands on a comma or a closing bracket, the only places where skipValue()
        // stops before the end. Stepping past the comma therefore moves the loop forward on each
        // round.
        if (bytes.at(next) == '}') {
            object.closed = true;
            break;
        }
        if (bytes.at(next) == ']')
            break; // a bracket the object never opened: it ends here
        i = skipBlanks(bytes, next + 1);
    }
    return object;
}

QJsonObject Object::wholeValues() const
{
    QJsonObject values;
    for (const Member &member : members) {
        // A damaged repeat of a key does not displace an earlier whole value.
        if (member.value)
            values.insert(member.key, *member.value);
    }
    return values;
}

qsizetype Object::damagedMembers() const
{
    qsizetype damaged = 0;
    for (const Member &member : members)
        damaged += member.value ? 0 : 1;
    return damaged;
}

} // namespace DamagedJson
