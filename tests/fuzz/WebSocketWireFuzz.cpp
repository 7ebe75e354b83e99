// What a WebSocket client sends the push ports, on any bytes: the opening
// handshake's head and the frames after it. Whatever the bytes:
// - the frames read the same however the bytes are cut into reads;
// - what is given is within the protocol and the limit: whole text in
//   UTF-8 (as Qt's decoder judges it too), data no longer than the limit,
//   control payloads of 125 bytes at most, nothing after a failure;
// - the messages read, framed again as a client frames them, read as the
//   same messages;
// - frames as the server writes them (unmasked) are refused with 1002;
// - an accepted handshake has a key of 16 bytes and is answered with 101,
//   a refused one with a 4xx answer.
#include "FuzzSupport.h"
#include "remote/RemoteListeners.h"
#include "remote/WebSocketWire.h"

#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace {

using websocket::FrameReader;
using Message = FrameReader::Message;

struct Reading
{
    std::vector<Message> messages;
    std::optional<websocket::CloseCode> failure;
};

bool same(const std::vector<Message> &a, const std::vector<Message> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Message &x, const Message &y) { return x.kind == y.kind && x.payload == y.payload; });
}

// Reads `bytes` in pieces whose sizes come from `cuts` (all at once when empty).
Reading readAll(QByteArrayView bytes, qint64 limit, QByteArrayView cuts)
{
    Reading reading;
    FrameReader reader(limit);
    qsizetype at = 0;
    qsizetype cut = 0;
    while (at < bytes.size()) {
        const qsizetype piece = cuts.isEmpty() ? bytes.size() : qsizetype(quint8(cuts[cut++ % cuts.size()])) + 1;
        const qsizetype size = std::min(piece, bytes.size() - at);
        reader.feed(bytes.sliced(at, size));
        at += size;
        while (std::optional<Message> message = reader.next()) {
            fuzz::check(!reading.failure, "a message after a failure");
            reading.messages.push_back(std::move(*message));
        }
        if (reader.failure())
            reading.failure = reader.failure();
    }
    return reading;
}

// A message as a client frames it: masked, cut into frames of `frame` bytes.
QByteArray clientFrames(const Message &message, qsizetype frame)
{
    static const int opcodes[] = {0x1, 0x2, 0x9, 0xA, 0x8};
    const int opcode = opcodes[int(message.kind)];
    const bool control = opcode >= 0x8;
    QByteArray out;
    qsizetype at = 0;
    do {
        const qsizetype size = control ? message.payload.size() : std::min(frame, message.payload.size() - at);
        const bool last = at + size == message.payload.size();
        out.append(char((last ? 0x80 : 0) | (at == 0 ? opcode : 0)));
        if (size < 126) {
            out.append(char(0x80 | size));
        } else if (size <= 0xffff) {
            out.append(char(0x80 | 126)).append(char(size >> 8)).append(char(size & 0xff));
        } else {
            out.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out.append(char((quint64(size) >> shift) & 0xff));
        }
        const char mask[4] = {char(0xa5), 0x3c, char(0x96), 0x0f};
        out.append(mask, 4);
        for (qsizetype i = 0; i < size; ++i)
            out.append(char(message.payload[at + i] ^ mask[i % 4]));
        at += size;
    } while (at < message.payload.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // The limit and the cuts come from the first bytes.
    const qint64 limit = qint64(quint8(data[0])) * 64;
    const QByteArray cuts = fuzz::bytes(data + 1, std::min<size_t>(size - 1, 1 + data[1] % 8));
    const QByteArray bytes = fuzz::bytes(data, size);
    const QByteArrayView frames = QByteArrayView(bytes).sliced(2);

    const Reading whole = readAll(frames, limit, {});
    const Reading pieces = readAll(frames, limit, cuts);
    fuzz::check(whole.failure == pieces.failure && same(whole.messages, pieces.messages),
                "the same bytes read otherwise when cut otherwise");

    QByteArray again;
    for (const Message &message : whole.messages) {
        if (message.kind == Message::Kind::text) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
            const QString text = decoder.decode(message.payload);
            fuzz::check(!decoder.hasError(), "text that is not UTF-8");
        }
        if (message.kind == Message::Kind::text || message.kind == Message::Kind::binary)
            fuzz::check(message.payload.size() <= limit, "a message over the limit");
        else
            fuzz::check(message.payload.size() <= FrameReader::maxControlPayload, "a control payload over 125 bytes");
        again += clientFrames(message, 1 + data[2] % 200);
    }
    const Reading reread = readAll(again, limit, cuts);
    fuzz::check(!reread.failure && same(reread.messages, whole.messages), "messages framed again read otherwise");

    // The validator agrees with Qt's decoder on the raw bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(frames);
    fuzz::check(websocket::isValidUtf8(frames) == !decoder.hasError(), "UTF-8 judged otherwise than Qt judges it");

    // What the server sends is never taken from a client.
    const Reading serverFrames = readAll(RemoteListeners::textMessage(frames), 1 << 20, cuts);
    fuzz::check(serverFrames.messages.empty() && serverFrames.failure == websocket::CloseCode::protocolError,
                "an unmasked frame taken");

    // The bytes as a handshake's head.
    QByteArray refusal;
    const std::optional<websocket::UpgradeRequest> request =
        websocket::readUpgradeRequest(frames.toByteArray(), &refusal);
    if (request) {
        fuzz::check(refusal.isEmpty(), "an accepted handshake with a refusal");
        fuzz::check(QByteArray::fromBase64(request->key).size() == 16, "a key of other than 16 bytes accepted");
        const QByteArray answer = websocket::acceptAnswer(request->key);
        fuzz::check(answer.startsWith("HTTP/1.1 101 ") && answer.endsWith("\r\n\r\n"), "a bad acceptance");
    } else {
        fuzz::check(refusal.startsWith("HTTP/1.1 4") && refusal.endsWith("\r\n\r\n"), "a refusal without an answer");
    }
    return 0;
}
