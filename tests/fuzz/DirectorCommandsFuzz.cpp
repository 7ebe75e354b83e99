// libFuzzer entry for the decoder of the director page's commands.
#include "fuzz/DirectorCommandsCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string why;
    if (!checkDirectorCommand(data, size, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    return 0;
}
