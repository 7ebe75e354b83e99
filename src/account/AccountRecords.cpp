/*
 * Turns the account backend's JSON into plain values and back. Each decode first parses the bytes
 * into an object, then pulls the members out through small typed readers, and the first member
 * that does not fit ends it with nullopt, so a caller never sees a half-read record. Encoding
 * writes the same keys and leaves absent optionals out, which lets an encoded record be decoded to
 * an equal one. Enum values travel as fixed strings, mapped in both directions by one function for
 * each enum.
 */
#include "account/AccountRecords.h"

#include "platform/Numeric.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The gate for every decode here: empty input, broken JSON and a top-level array all end as
// nullopt, so the callers need only one check.
std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A required member: present, not null, of the right type.
bool requiredString(const QJsonObject &object, const char *key, QString &out)
{
    // value() gives an undefined value for an absent key, so this one type test turns down absent,
    // null and wrongly typed members alike. On failure out keeps what it had.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool requiredBool(const QJsonObject &object, const char *key, bool &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

// An optional member: missing or null leave out empty; another type fails.
template <typename T>
bool optionalMember(const QJsonObject &object, const char *key, std::optional<T> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    // Anything but bool is read as a string. A further type for T needs its own branch here.
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.isBool())
            return false;
        out = value.toBool();
    } else {
        if (!value.isString())
            return false;
        out = value.toString();
    }
    return true;
}

} // namespace

std::optional<PelquinUser> PelquinUser::fromJson(const QJsonObject &object)
{
    PelquinUser user;
    // The chain stops at the first member that fails, and the partly filled user is dropped with
    // it.
    if (!requiredString(object, "id", user.id) || !optionalMember(object, "email", user.email)
        || !requiredString(object, "name", user.name) || !requiredString(object, "createdAt", user.createdAt)
        || !optionalMember(object, "hasPassword", user.hasPassword)
        || !optionalMember(object, "emailVerified", user.emailVerified))
        return std::nullopt;
    return user;
}

std::optional<PelquinUser> PelquinUser::decode(const QByteArray &json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

QJsonObject PelquinUser::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
                       {QStringLiteral("createdAt"), createdAt}};
    // The test is for presence, not content: an email that is an empty string is still written,
    // and comes back as present.
    if (email)
        object.insert(QStringLiteral("email"), *email);
    if (hasPassword)
        object.insert(QStringLiteral("hasPassword"), *hasPassword);
    if (emailVerified)
        object.insert(QStringLiteral("emailVerified"), *emailVerified);
    return object;
}

QByteArray PelquinUser::encode() const
{
    return compact(toJson());
}

std::optional<PelquinAccountResponse> PelquinAccountResponse::decode(const QByteArray &json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    const QJsonValue userValue = object->value(QLatin1String("user"));
    if (!userValue.isObject())
        return std::nullopt;
    std::optional<PelquinUser> user = PelquinUser::fromJson(userValue.toObject());
    if (!user)
        return std::nullopt;
    // A response without a token is a valid record. Whether a token is needed is for the caller to
    // decide: acceptSession() insists on one, while a profile refresh does not.
    PelquinAccountResponse response{*user, std::nullopt};
    if (!optionalMember(*object, "token", response.token))
        return std::nullopt;
    return response;
}

QByteArray PelquinAccountResponse::encode() const
{
    QJsonObject object{{QStringLiteral("user"), user.toJson()}};
    if (token)
        object.insert(QStringLiteral("token"), *token);
    return compact(object);
}

std::optional<PelquinAuthOptions> PelquinAuthOptions::decode(const QByteArray &json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    PelquinAuthOptions options;
    if (!requiredBool(*object, "emailRegistration", options.emailRegistration)
        || !requiredBool(*object, "emailRecovery", options.emailRecovery)
        || !optionalMember(*object, "emailCodeLogin", options.emailCodeLogin))
        return std::nullopt;
    const QJsonValue providers = object->value(QLatin1String("providers"));
    if (!providers.isArray())
        return std::nullopt;
    // One entry that is not a string fails the whole record, while an empty array is accepted as
    // no providers.
    for (const QJsonValue &provider : providers.toArray()) {
        if (!provider.isString())
            return std::nullopt;
        options.providers.append(provider.toString());
    }
    return options;
}

QByteArray PelquinAuthOptions::encode() const
{
    QJsonObject object{{QStringLiteral("emailRegistration"), emailRegistration},
                       {QStringLiteral("emailRecovery"), emailRecovery},
                       {QStringLiteral("providers"), QJsonArray::fromStringList(providers)}};
    if (emailCodeLogin)
        object.insert(QStringLiteral("emailCodeLogin"), *emailCodeLogin);
    return compact(object);
}

std::optional<PelquinEmailChallenge> PelquinEmailChallenge::decode(const QByteArray &json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    PelquinEmailChallenge challenge;
    if (!requiredString(*object, "challengeId", challenge.challengeId)
        || !requiredString(*object, "email", challenge.email))
        return std::nullopt;
    const QJsonValue resendAfter = object->value(QLatin1String("resendAfter"));
    // isDouble() holds for every JSON number, so 60 and 60.5 both pass, but the string "60" does
    // not.
    if (!resendAfter.isDouble())
        return std::nullopt;
    // Kept as sent, even if negative or huge, so that encode() gives back the same number; the
    // bounds are applied in resendDelay().
    challenge.resendAfter = resendAfter.toDouble();
    return challenge;
}

QByteArray PelquinEmailChallenge::encode() const
{
    return compact(QJsonObject{{QStringLiteral("challengeId"), challengeId},
                               {QStringLiteral("email"), email},
                               {QStringLiteral("resendAfter"), resendAfter}});
}

std::chrono::milliseconds PelquinEmailChallenge::resendDelay() const
{
    const double longest = double(std::chrono::milliseconds(longestResendDelay).count());
    // Bounded while still a double, because converting a double that is out of range to an integer
    // is undefined. The limit is 86,400,000 ms: 1.5 seconds gives 1500, -5 gives 0 and 100,000
    // seconds gives 86,400,000.
    const double ms = pelquin::clampFinite(resendAfter * 1000.0, 0.0, longest, 0.0);
    return std::chrono::milliseconds(pelquin::checkedRound<qint64>(ms, 0, qint64(longest)));
}

QString rawValue(PelquinEmailPurpose purpose)
{
    // These strings are also path segments of the email requests, and registration is spelled
    // "register", unlike its enumerator. There is no default label, so a compiler can warn when a
    // new purpose is not handled.
    switch (purpose) {
    case PelquinEmailPurpose::registration:
        return QStringLiteral("register");
    case PelquinEmailPurpose::reset:
        return QStringLiteral("reset");
    case PelquinEmailPurpose::email:
        return QStringLiteral("email");
    }
    return {};
}

std::optional<PelquinEmailPurpose> emailPurposeFromRaw(const QString &raw)
{
    // Searching through rawValue() keeps the two directions from drifting apart. A new purpose has
    // to be added to this list as well, or its string will not be recognised.
    for (PelquinEmailPurpose purpose :
         {PelquinEmailPurpose::registration, PelquinEmailPurpose::reset, PelquinEmailPurpose::email}) {
        if (rawValue(purpose) == raw)
            return purpose;
    }
    return std::nullopt;
}

QString rawValue(PelquinAuthProvider provider)
{
    // Whatever is not google counts as telegram, so a third provider needs a change here, in
    // title() and in the list of authProviderFromRaw().
    return provider == PelquinAuthProvider::google ? QStringLiteral("google") : QStringLiteral("telegram");
}

QString title(PelquinAuthProvider provider)
{
    return provider == PelquinAuthProvider::google ? QStringLiteral("Google") : QStringLiteral("Telegram");
}

std::optional<PelquinAuthProvider> authProviderFromRaw(const QString &raw)
{
    for (PelquinAuthProvider provider : {PelquinAuthProvider::google, PelquinAuthProvider::telegram}) {
        if (rawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

std::optional<QJsonObject> stringObject(const QByteArray &json)
{
    std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    // A single null, number or nested value turns down the whole object, while an empty object
    // passes. Callers may therefore use toString() on any member without a further type check, but
    // must still test that a key is there.
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
    }
    return object;
}
