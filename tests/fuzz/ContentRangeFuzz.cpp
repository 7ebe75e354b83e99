// The Content-Range header of a resumed download, as a server sends it.
// A start is only ever read from the digits the header holds, and the
// header of a well-formed answer gives back the offset it was made from.
#include "FuzzSupport.h"
#include "models/PartialFileWriter.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value = fuzz::bytes(data, size);
    if (const std::optional<quint64> start = PartialFileWriter::contentRangeStart(value)) {
        fuzz::check(value.contains(QByteArray::number(*start)), "a start that is not in the header");
    }
    // The bytes as an offset: "bytes <offset>-<end>/<size>" reads back as it.
    quint64 offset = 0;
    std::memcpy(&offset, data, std::min(size, sizeof offset));
    offset >>= 1; // any 63-bit offset
    for (const QByteArray &tail : {QByteArray("-99/100"), QByteArray("-99/*")}) {
        const QByteArray header = "bytes " + QByteArray::number(offset) + tail;
        const std::optional<quint64> start = PartialFileWriter::contentRangeStart(header);
        fuzz::check(start && *start == offset, "a well-formed Content-Range read wrong");
    }
    return 0;
}
