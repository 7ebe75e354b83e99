// The release list's answer to the update check. Only an object with a
// string tag and page is read, the only page ever opened is a secure web
// address, and the version order never says two versions are each newer
// than the other, nor a version newer than itself.
#include "FuzzSupport.h"
#include "app/UpdateChecker.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    if (const std::optional<UpdateChecker::Release> release = UpdateChecker::readRelease(body)) {
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        fuzz::check(object.value(QLatin1String("tag_name")).isString()
                        && object.value(QLatin1String("html_url")).isString(),
                    "a release read from an answer without a string tag and page");
        fuzz::check(!release->version.startsWith(u'v')
                        || object.value(QLatin1String("tag_name")).toString().startsWith(QLatin1String("vv")),
                    "the tag's v stayed");
        if (!release->page.isEmpty()) {
            fuzz::check(release->page.scheme() == QLatin1String("https") && !release->page.host().isEmpty(),
                        "a release page that is not a secure web address");
        }
        const QString current = QStringLiteral("1.2.3");
        fuzz::check(!(UpdateChecker::isVersion(release->version, current)
                      && UpdateChecker::isVersion(current, release->version)),
                    "two versions each newer than the other");
    }
    // The bytes as two versions.
    const QString text = QString::fromUtf8(body);
    const qsizetype cut = text.size() / 2;
    const QString a = text.left(cut);
    const QString b = text.mid(cut);
    fuzz::check(!UpdateChecker::isVersion(a, a), "a version newer than itself");
    fuzz::check(!(UpdateChecker::isVersion(a, b) && UpdateChecker::isVersion(b, a)),
                "two versions each newer than the other");
    return 0;
}
