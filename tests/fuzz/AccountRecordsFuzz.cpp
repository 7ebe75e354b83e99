// libFuzzer target: the account records decoded from any bytes.
#include "AccountRecordsCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Passes each input to the shared record check and aborts if that names a broken record, so that
// libFuzzer saves the input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString violation =
        accountRecordsViolation(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!violation.isEmpty()) {
        std::fprintf(stderr, "round trip broken: %s\n", qPrintable(violation));
        std::abort();
    }
    return 0;
}
