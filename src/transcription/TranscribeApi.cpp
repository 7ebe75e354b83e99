/*
 * Keeps one process-wide function table that api() reads, setApi() overwrites and resetApi()
 * restores to a default-constructed one.
 */
#include "transcription/TranscribeApi.h"

namespace Transcribe {
namespace {
TranscribeApi &table()
{
    static TranscribeApi t;
    return t;
}
} // namespace

const TranscribeApi &api()
{
    return table();
}

void setApi(const TranscribeApi &replacement)
{
    table() = replacement;
}

void resetApi()
{
    table() = TranscribeApi{};
}

} // namespace Transcribe
