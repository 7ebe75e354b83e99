// libFuzzer entry for the model header parser; wired in tests/fuzz/CMakeLists.txt.
#include "ctranscribe/ModelHeader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ctranscribe::HeaderResult r = ctranscribe::parseModelHeader(data, size);
    // A success always names an architecture and a variant; a failure none.
    if ((r.status == 0) != !r.facts.arch.empty() || (r.status == 0 && r.facts.variant.empty()))
        std::abort();
    return 0;
}
