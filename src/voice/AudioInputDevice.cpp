/*
 * Turns the platform's device list into records with a persistent uid and a small numeric id, and
 * finds that id again from a uid.
 */
#include "voice/AudioInputDevice.h"

#include "platform/AudioInput.h"

#include <QHashFunctions>

QList<AudioInputDevice> AudioInputDevice::fromSystemList(const QList<pelquin::AudioInputDeviceInfo> &devices)
{
    QList<AudioInputDevice> result;
    for (const pelquin::AudioInputDeviceInfo &info : devices) {
        // A uid we cannot read back unchanged could never be selected again.
        if (info.id.isEmpty() || !info.id.isValidUtf8() || info.name.isEmpty())
            continue;
        const QString uid = QString::fromUtf8(info.id);
        result.append({idForUid(uid), uid, info.name});
    }
    return result;
}

QList<AudioInputDevice> AudioInputDevice::allInputDevices()
{
    return fromSystemList(pelquin::AudioInput::inputDevices());
}

std::optional<quint32> AudioInputDevice::deviceID(const QList<AudioInputDevice> &devices, const QString &uid)
{
    for (const AudioInputDevice &device : devices) {
        if (device.uid == uid)
            return device.id;
    }
    return std::nullopt;
}

// Asks the system for a new list on every call; use the overload with a list for several lookups.
std::optional<quint32> AudioInputDevice::deviceID(const QString &uid)
{
    return deviceID(allInputDevices(), uid);
}

quint32 AudioInputDevice::idForUid(const QString &uid)
{
    // FNV-1a over the UTF-8 bytes: the same device keeps its id across runs.
    quint32 hash = 2166136261u;
    const QByteArray bytes = uid.toUtf8();
    for (const char c : bytes) {
        // The cast keeps bytes above 127 from being sign-extended, which would alter the upper
        // bits of the hash.
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    // 0 is the id of a default record, so it is moved to 1. Different uids can still share an id.
    return hash == 0 ? 1 : hash;
}

size_t qHash(const AudioInputDevice &device, size_t seed) noexcept
{
    // Uses the same three fields as operator==, so equal devices hash equally.
    return qHashMulti(seed, device.id, device.uid, device.name);
}
