// What the account reads from outside besides its records: the body of a
// refused answer (its "error" text is shown to the user) and the backend
// origin it is configured with. A refusal always has a text to show, the
// backend's own only when it sent one; an origin is only ever an https
// address with a host, and reads back as itself.
#include "FuzzSupport.h"
#include "account/AccountRecords.h"
#include "account/AccountTexts.h"
#include "account/PelquinAccount.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    const QString message = PelquinAccount::refusalMessage(body);
    fuzz::check(!message.trimmed().isEmpty(), "a refusal without a text to show");
    const std::optional<QJsonObject> object = stringObject(body);
    const QString sent = object ? object->value(QLatin1String("error")).toString() : QString();
    if (message != QString::fromUtf8(AccountTexts::serverUnavailable))
        fuzz::check(message == sent, "a refusal text the backend did not send");

    const QString text = QString::fromUtf8(body);
    if (const std::optional<QUrl> origin = PelquinAccount::parseOrigin(text)) {
        fuzz::check(text.startsWith(QLatin1String("https:")), "an origin that is not spelled https");
        fuzz::check(origin->scheme() == QLatin1String("https") && !origin->host().isEmpty(),
                    "an origin without https or a host");
        const std::optional<QUrl> again = PelquinAccount::parseOrigin(origin->toString());
        fuzz::check(again && *again == *origin, "an origin that does not read back as itself");
    }
    return 0;
}
