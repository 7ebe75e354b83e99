#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

// The values that cross the account backend's boundary. Decoding is strict:
// unknown keys are ignored; a required key that is missing, null or of the
// wrong type fails the whole record; an optional key may be missing or null,
// but present with the wrong type it fails the record too.

struct PelquinUser
{
    QString id;
    std::optional<QString> email;
    QString name;
    QString createdAt; // as the backend wrote it; never interpreted
    std::optional<bool> hasPassword;
    std::optional<bool> emailVerified;

    bool operator==(const PelquinUser &) const = default;

    static std::optional<PelquinUser> fromJson(const QJsonObject &object);
    static std::optional<PelquinUser> decode(const QByteArray &json);
    // Absent optional fields are left out.
    QJsonObject toJson() const;
    QByteArray encode() const;
};

// The answer of every endpoint that yields an account.
struct PelquinAccountResponse
{
    PelquinUser user;
    std::optional<QString> token;

    bool operator==(const PelquinAccountResponse &) const = default;

    static std::optional<PelquinAccountResponse> decode(const QByteArray &json);
    QByteArray encode() const;
};

struct PelquinAuthOptions
{
    bool emailRegistration = false;
    bool emailRecovery = false;
    std::optional<bool> emailCodeLogin; // absent: not stated
    QStringList providers;              // raw values as sent; unknown ones are kept

    bool operator==(const PelquinAuthOptions &) const = default;

    static std::optional<PelquinAuthOptions> decode(const QByteArray &json);
    QByteArray encode() const;
};

struct PelquinEmailChallenge
{
    QString challengeId;
    QString email;
    double resendAfter = 0; // seconds, as sent

    bool operator==(const PelquinEmailChallenge &) const = default;

    static std::optional<PelquinEmailChallenge> decode(const QByteArray &json);
    QByteArray encode() const;

    // The longest wait a challenge may ask for before a new code.
    static constexpr std::chrono::seconds longestResendDelay{24 * 60 * 60};
    // resendAfter bounded to [0, longestResendDelay], whole milliseconds; the
    // only form in which it may enter time arithmetic.
    std::chrono::milliseconds resendDelay() const;
};

enum class PelquinEmailPurpose { registration, reset, email };
QString rawValue(PelquinEmailPurpose purpose);
// Exactly "register", "reset" or "email".
std::optional<PelquinEmailPurpose> emailPurposeFromRaw(const QString &raw);

enum class PelquinAuthProvider { google, telegram };
QString rawValue(PelquinAuthProvider provider);
QString title(PelquinAuthProvider provider);
// Exactly "google" or "telegram".
std::optional<PelquinAuthProvider> authProviderFromRaw(const QString &raw);

// Result of a password registration or login.
struct PelquinSignedIn
{
    bool operator==(const PelquinSignedIn &) const = default;
};
using PelquinAuthResult = std::variant<PelquinEmailChallenge, PelquinSignedIn>;

// A JSON object whose members are all strings; nullopt for anything else.
std::optional<QJsonObject> stringObject(const QByteArray &json);
