// The practice history file (activity.json): whatever decodes writes back
// in a form that decodes to the same sessions, and writes the same bytes again.
#include "FuzzSupport.h"
#include "account/PelquinActivity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto sessions = PelquinActivity::decode(fuzz::bytes(data, size));
    if (!sessions)
        return 0;
    const QByteArray written = PelquinActivity::encode(*sessions);
    const auto again = PelquinActivity::decode(written);
    fuzz::check(again.has_value(), "a decoded history does not decode once written");
    fuzz::check(*again == *sessions, "a written history decodes to other sessions");
    fuzz::check(PelquinActivity::encode(*again) == written, "writing is not stable");
    return 0;
}
