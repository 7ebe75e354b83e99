// The vexlome: read address (handed over by the desktop or a second
// process). Only an address of the read form gives a text, and any text
// sent in the documented form comes back unchanged.
#include "FuzzSupport.h"
#include "service/TextIntake.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(fuzz::bytes(data, size));
    if (const std::optional<QString> text = TextIntake::textFromReadURL(input)) {
        fuzz::check(input.startsWith(QLatin1StringView("vexlome:")), "a text from an address of another scheme");
        fuzz::check(input.contains(QLatin1StringView("text=")) || input.contains(QLatin1StringView("%")),
                    "a text from an address without a text item");
    }
    // The input as the text of a read address, in both forms of the address.
    const QByteArray encoded = QUrl::toPercentEncoding(input);
    for (const char *prefix : {"vexlome://read?text=", "vexlome:/read?x=1&text="}) {
        const auto text = TextIntake::textFromReadURL(QString::fromLatin1(QByteArray(prefix) + encoded));
        fuzz::check(text.has_value() && *text == input, "a text sent in a read address came back changed");
    }
    return 0;
}
