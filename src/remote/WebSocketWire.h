#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The server's side of the WebSocket protocol (RFC 6455) on bytes: the
// opening handshake and the frames a client sends. Nothing here touches a
// socket; the listeners feed it what they read and write what it makes.
namespace websocket {

// The close codes the server sends.
enum class CloseCode : quint16 {
    normal = 1000,
    protocolError = 1002,
    invalidData = 1007,
    tooBig = 1009,
};

// The values of every header line called `name` (any letter case) in a
// request head (the request line, then header lines, without the empty
// line), trimmed, in order.
QList<QByteArray> headerValues(const QByteArray &head, QByteArrayView name);

// What the head of an opening handshake asks for.
struct UpgradeRequest
{
    QByteArray key; // Sec-WebSocket-Key, as sent
    QString origin; // empty when the request has none
};

// Reads an opening handshake's head. nullopt when it is none that this
// server answers; `refusal` then holds the answer to send before closing
// (400, or 426 naming the version spoken).
std::optional<UpgradeRequest> readUpgradeRequest(const QByteArray &head, QByteArray *refusal);
// The answer that opens the connection.
QByteArray acceptAnswer(const QByteArray &key);
// An answer that refuses the handshake with an HTTP status (403 for a page
// of another site), closing the connection.
QByteArray refusalAnswer(int status);

// A close frame as the server sends it (unmasked).
QByteArray closeFrame(CloseCode code);
// The close frame that answers a peer's close frame (its payload given):
// the same code, or none when it sent none.
QByteArray closeReply(QByteArrayView payload);
// The pong that answers a ping carrying `payload` (at most 125 bytes).
QByteArray pongFrame(QByteArrayView payload);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(QByteArrayView bytes);

// Reads the frames of one client connection as its bytes come, and gives
// its messages whole: a text or binary message put together from its
// frames, and the control frames between them. Whatever breaks the
// protocol ends the reading with the code to close with: a frame without a
// mask, reserved bits or opcodes, a control frame that is split or longer
// than 125 bytes, a continuation of no message or a message begun inside
// another (1002), text that is not UTF-8 (1007), a message longer than the
// limit, which is known from a frame's header before its payload comes
// (1009).
class FrameReader
{
public:
    struct Message
    {
        enum class Kind { text, binary, ping, pong, close };
        Kind kind = Kind::text;
        QByteArray payload; // unmasked; a close frame's payload as sent
    };

    static constexpr int maxControlPayload = 125;

    explicit FrameReader(qint64 maxMessageBytes) : m_maxMessage(maxMessageBytes) {}

    // The longest data message taken from here on.
    void setMaxMessageBytes(qint64 bytes) { m_maxMessage = bytes; }
    qint64 maxMessageBytes() const { return m_maxMessage; }

    // Takes bytes as they arrived; nothing is read from them until next().
    void feed(QByteArrayView bytes);
    // The next whole message the bytes fed so far hold; nullopt when they
    // hold none yet, or after a failure.
    std::optional<Message> next();
    // Why reading ended; nullopt while the peer keeps to the protocol.
    std::optional<CloseCode> failure() const { return m_failure; }
    // Bytes fed and not read yet, and the message being put together.
    qsizetype bufferedBytes() const { return m_input.size() - m_at + m_message.size(); }

private:
    // Reads the header of the next frame; false when more bytes are needed
    // or the header broke the protocol.
    bool readHeader();
    void fail(CloseCode code);

    qint64 m_maxMessage;
    QByteArray m_input;
    qsizetype m_at = 0;
    std::optional<CloseCode> m_failure;

    // The frame being read: its header is read once whole.
    bool m_inFrame = false;
    int m_opcode = 0;
    bool m_final = false;
    quint64 m_remaining = 0;
    quint64 m_offset = 0; // payload bytes of the frame read so far (for the mask)
    unsigned char m_mask[4] = {};
    QByteArray m_control;

    // The data message being put together from its frames.
    bool m_inMessage = false;
    int m_messageOpcode = 0;
    QByteArray m_message;
};

} // namespace websocket
