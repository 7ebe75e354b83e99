#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pelquin {
struct AudioInputDeviceInfo;
}

// One audio input device of the system, as the microphone pickers list it.
struct AudioInputDevice {
    quint32 id = 0; // stable 32-bit hash of `uid`, never 0: identity in lists
    QString uid;    // persistent id (QAudioDevice::id()); what selectedMicUID stores
    QString name;   // the system's description, shown in pickers

    friend bool operator==(const AudioInputDevice &, const AudioInputDevice &) = default;

    // Every input device in the system's order; empty when there are none or
    // the system cannot be asked. Call on the main thread.
    static QList<AudioInputDevice> allInputDevices();
    // The id of the first device whose uid equals `uid` exactly.
    static std::optional<quint32> deviceID(const QString &uid);

    // The rules of allInputDevices() applied to a given system list: devices
    // whose id is empty or not UTF-8, or whose name is empty, are left out.
    static QList<AudioInputDevice> fromSystemList(const QList<pelquin::AudioInputDeviceInfo> &devices);
    static std::optional<quint32> deviceID(const QList<AudioInputDevice> &devices, const QString &uid);
    static quint32 idForUid(const QString &uid);
};

size_t qHash(const AudioInputDevice &device, size_t seed = 0) noexcept;
