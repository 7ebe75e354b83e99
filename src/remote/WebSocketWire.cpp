/*
 * Turns a client's request head into an acceptance or a refusal, builds the unmasked frames that
 * go back, and cuts the incoming byte stream into messages. Bytes given to feed() wait in m_input;
 * next() has readHeader() check a frame's header, then unmasks the payload into m_control or
 * m_message as it arrives, so one frame may be spread over many calls. A caller repeats next()
 * after feed() until it gives nothing, then looks at failure(). A failure is final: fail() drops
 * the buffers, and both calls do nothing from then on.
 */
#include "remote/WebSocketWire.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <utility>

namespace websocket {

namespace {

// The comma-separated tokens of a header's values, in lower case.
QList<QByteArray> tokensOf(const QList<QByteArray> &values)
{
    QList<QByteArray> tokens;
    for (const QByteArray &value : values) {
        // Repeated header lines and one comma list come to the same: "keep-alive, Upgrade" gives
        // "keep-alive" and "upgrade".
        for (const QByteArray &token : value.split(','))
            tokens.append(token.trimmed().toLower());
    }
    return tokens;
}

bool isControl(int opcode)
{
    // The top bit of the four-bit opcode marks control frames: 0x8 close, 0x9 ping, 0xA pong.
    return (opcode & 0x8) != 0;
}

// The close codes a peer may send (RFC 6455, 7.4).
bool isSendableCloseCode(quint16 code)
{
    // The gap from 1004 to 1006 and the code 1015 are reserved and must not appear in a frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

} // namespace

QList<QByteArray> headerValues(const QByteArray &head, QByteArrayView name)
{
    QList<QByteArray> values;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The first colon ends the name, so "Host: localhost:8080" keeps its port in the value.
        values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

std::optional<UpgradeRequest> readUpgradeRequest(const QByteArray &head, QByteArray *refusal)
{
    *refusal = refusalAnswer(400);
    const qsizetype lineEnd = head.indexOf('\n');
    // split() keeps empty parts, so two spaces in a row make four parts and the request is
    // refused.
    const QList<QByteArray> requestLine = (lineEnd < 0 ? head : head.left(lineEnd)).trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET" || requestLine[2] != "HTTP/1.1")
        return std::nullopt;
    if (headerValues(head, "host").size() != 1)
        return std::nullopt;
    const QList<QByteArray> upgrade = headerValues(head, "upgrade");
    if (upgrade.size() != 1 || !tokensOf(upgrade).contains("websocket"))
        return std::nullopt;
    if (!tokensOf(headerValues(head, "connection")).contains("upgrade"))
        return std::nullopt;
    const QList<QByteArray> key = headerValues(head, "sec-websocket-key");
    if (key.size() != 1)
        return std::nullopt;
    // The key must decode to exactly 16 bytes. Without the abort option Qt would skip characters
    // that are not base64.
    const QByteArray::FromBase64Result nonce =
        QByteArray::fromBase64Encoding(key.first(), QByteArray::AbortOnBase64DecodingErrors);
    if (!nonce || nonce.decoded.size() != 16)
        return std::nullopt;
    const QList<QByteArray> origin = headerValues(head, "origin");
    if (origin.size() > 1)
        return std::nullopt;
    // Checked last, so 426 goes to a request that is sound in the points above; the earlier
    // returns leave the 400 set at the start.
    const QList<QByteArray> version = headerValues(head, "sec-websocket-version");
    if (version.size() != 1 || version.first() != "13") {
        *refusal = refusalAnswer(426);
        return std::nullopt;
    }
    refusal->clear();
    return UpgradeRequest{key.first(), origin.isEmpty() ? QString() : QString::fromLatin1(origin.first())};
}

QByteArray acceptAnswer(const QByteArray &key)
{
    // The hash covers the key's base64 text as sent, not its 16 decoded bytes, followed by the
    // protocol's fixed GUID.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    return QByteArrayLiteral("HTTP/1.1 101 Switching Protocols\r\n"
                             "Upgrade: websocket\r\n"
                             "Connection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: ")
           + accept + QByteArrayLiteral("\r\n\r\n");
}

QByteArray refusalAnswer(int status)
{
    QByteArray reason;
    switch (status) {
    case 403:
        reason = "Forbidden";
        break;
    case 426:
        reason = "Upgrade Required";
        break;
    default:
        // The number is replaced along with the reason, so an unlisted status such as 500 goes out
        // as a consistent "400 Bad Request".
        status = 400;
        reason = "Bad Request";
        break;
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (status == 426)
        answer += "Sec-WebSocket-Version: 13\r\n";
    return answer + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

QByteArray closeFrame(CloseCode code)
{
    const auto value = quint16(code);
    // 0x88 is the final bit plus opcode 8, then the payload length, then the code with its high
    // byte first: 1002 is 0x03EA and goes out as 03 EA.
    const char frame[4] = {char(0x88), 2, char(value >> 8), char(value & 0xff)};
    return QByteArray(frame, 4);
}

QByteArray closeReply(QByteArrayView payload)
{
    // The explicit size keeps the zero length byte, which would otherwise end the literal.
    if (payload.size() < 2)
        return QByteArray("\x88\x00", 2);
    return QByteArray("\x88\x02", 2) + payload.first(2).toByteArray();
}

QByteArray pongFrame(QByteArrayView payload)
{
    // A longer payload is cut to 125 bytes, because 126 and 127 in the length byte would announce
    // an extended length.
    const qsizetype size = std::min<qsizetype>(payload.size(), FrameReader::maxControlPayload);
    QByteArray frame;
    frame.reserve(2 + size);
    frame.append(char(0x8A)).append(char(size)).append(payload.data(), size);
    return frame;
}

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        // ASCII eight bytes at a time.
        while (i + 8 <= size) {
            quint64 word;
            // Copied because p + i need not be aligned for a quint64. The test looks at the top
            // bit of all eight bytes, so byte order does not matter.
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // the bounds of the byte after the first
        // C0 and C1 are left out, since they could only begin overlong forms of ASCII; they end in
        // the refusal below, like a stray continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0; // no overlong forms
            else if (c == 0xED)
                high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // nothing past U+10FFFF
        } else {
            return false;
        }
        // i + more is the index of the character's last byte: E2 82 alone has i = 0, more = 2 and
        // size = 2, so it is refused before p is read past its end.
        if (i + more >= size)
            return false; // cut off
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        // Only the byte after the first has narrowed bounds; the later ones take the full
        // continuation range.
        for (int k = 2; k <= more; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += 1 + more;
    }
    return true;
}

void FrameReader::feed(QByteArrayView bytes)
{
    if (m_failure || bytes.isEmpty())
        return;
    // What was read already is dropped before the buffer grows on.
    if (m_at > 0 && m_at >= m_input.size() / 2) {
        // Waiting until about half is read keeps the bytes moved down in proportion to the bytes
        // dropped, so many small frames do not each shift the whole buffer.
        m_input.remove(0, m_at);
        m_at = 0;
    }
    m_input.append(bytes.data(), bytes.size());
}

void FrameReader::fail(CloseCode code)
{
    m_failure = code;
    m_input.clear();
    m_at = 0;
    m_message.clear();
    m_control.clear();
}

bool FrameReader::readHeader()
{
    // For lack of bytes this returns before m_at or any frame field changes, so the next call
    // starts again at the same first byte.
    const qsizetype available = m_input.size() - m_at;
    if (available < 2)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(m_input.constData() + m_at);
    const bool final = (p[0] & 0x80) != 0;
    const int opcode = p[0] & 0x0F;
    const bool masked = (p[1] & 0x80) != 0;
    const int shortLength = p[1] & 0x7F;
    // What the first two bytes break is known at once, whatever follows.
    const bool knownOpcode = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
    if ((p[0] & 0x70) != 0 || !knownOpcode || !masked) {
        fail(CloseCode::protocolError);
        return false;
    }
    if (isControl(opcode) && (!final || shortLength > maxControlPayload)) {
        fail(CloseCode::protocolError);
        return false;
    }
    // A continuation needs an open message, and a new text or binary frame needs none open.
    // Control frames leave m_inMessage alone, so they may come between the parts.
    if ((opcode == 0x0 && !m_inMessage) || ((opcode == 0x1 || opcode == 0x2) && m_inMessage)) {
        fail(CloseCode::protocolError);
        return false;
    }
    // Up to 125 the second byte is the length itself; 126 puts it in the next two bytes, 127 in
    // the next eight. Four mask bytes follow, so a 126 header is 2 + 2 + 4 = 8 bytes.
    const qsizetype lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    const qsizetype headerSize = 2 + lengthBytes + 4;
    if (available < headerSize)
        return false;
    quint64 length = quint64(shortLength);
    if (lengthBytes > 0) {
        // The high byte comes first: 01 00 gives (1 << 8) | 0 = 256.
        length = 0;
        for (qsizetype i = 0; i < lengthBytes; ++i)
            length = (length << 8) | p[2 + i];
        // The shortest form of a length only, and 63 bits at most.
        const bool shortest = lengthBytes == 2 ? length >= 126 : length > 0xFFFF;
        if (!shortest || (length >> 63) != 0) {
            fail(CloseCode::protocolError);
            return false;
        }
    }
    if (!isControl(opcode)) {
        const quint64 limit = m_maxMessage > 0 ? quint64(m_maxMessage) : 0;
        const quint64 held = quint64(m_message.size());
        // Subtracting avoids an overflow that held + length could cause. With a limit of 1000 and
        // 900 held, a frame of 101 is refused. held can exceed the limit when that was lowered in
        // the middle of a message.
        if (held > limit || length > limit - held) {
            fail(CloseCode::tooBig);
            return false;
        }
    }
    // The mask is copied because feed() may drop the header from m_input before the payload has
    // all come.
    std::copy(p + 2 + lengthBytes, p + headerSize, m_mask);
    m_at += headerSize;
    m_inFrame = true;
    m_opcode = opcode;
    m_final = final;
    m_remaining = length;
    m_offset = 0;
    if (isControl(opcode)) {
        m_control.clear();
    } else if (opcode != 0x0) {
        m_inMessage = true;
        m_messageOpcode = opcode;
        m_message.clear();
        // The length has passed the limit check, so a header cannot reserve more than the limit.
        m_message.reserve(qsizetype(length));
    }
    return true;
}

std::optional<FrameReader::Message> FrameReader::next()
{
    while (!m_failure) {
        // false means either too few bytes or a failure; both give nothing here, and failure()
        // tells them apart.
        if (!m_inFrame && !readHeader())
            return std::nullopt;
        // Zero for a frame without payload, which then ends at once below.
        const qsizetype take = qsizetype(std::min<quint64>(quint64(m_input.size() - m_at), m_remaining));
        QByteArray &target = isControl(m_opcode) ? m_control : m_message;
        const qsizetype start = target.size();
        target.resize(start + take);
        const char *from = m_input.constData() + m_at;
        char *to = target.data() + start;
        // m_offset carries the mask position over calls: after 5 payload bytes the next one uses
        // m_mask[5 & 3], which is m_mask[1].
        for (qsizetype i = 0; i < take; ++i)
            to[i] = char(from[i] ^ m_mask[(m_offset + quint64(i)) & 3]);
        m_at += take;
        m_remaining -= quint64(take);
        m_offset += quint64(take);
        if (m_remaining > 0)
            return std::nullopt;
        m_inFrame = false;

        if (isControl(m_opcode)) {
            Message control{Message::Kind::close, std::exchange(m_control, QByteArray())};
            if (m_opcode == 0x9) {
                control.kind = Message::Kind::ping;
            } else if (m_opcode == 0xA) {
                // What remains after ping and pong is a close frame, whose payload is empty or
                // begins with a two-byte code; a single byte is therefore an error.
                control.kind = Message::Kind::pong;
            } else if (control.payload.size() == 1) {
                fail(CloseCode::protocolError);
                return std::nullopt;
            } else if (control.payload.size() >= 2) {
                // The quint8 casts keep a byte above 0x7F from being sign-extended; 03 E8 gives
                // 1000.
                const quint16 code = quint16((quint8(control.payload[0]) << 8) | quint8(control.payload[1]));
                if (!isSendableCloseCode(code)) {
                    fail(CloseCode::protocolError);
                    return std::nullopt;
                }
                if (!isValidUtf8(QByteArrayView(control.payload).sliced(2))) {
                    fail(CloseCode::invalidData);
                    return std::nullopt;
                }
            }
            return control;
        }
        // The part stays in m_message and the loop goes on with the next frame.
        if (!m_final)
            continue;
        m_inMessage = false;
        // The kind comes from the first frame, since a final continuation has opcode 0.
        Message message{m_messageOpcode == 0x1 ? Message::Kind::text : Message::Kind::binary,
                        std::exchange(m_message, QByteArray())};
        // Checked on the whole message, because a character may be split between two frames.
        if (message.kind == Message::Kind::text && !isValidUtf8(message.payload)) {
            fail(CloseCode::invalidData);
            return std::nullopt;
        }
        return message;
    }
    return std::nullopt;
}

} // namespace websocket
