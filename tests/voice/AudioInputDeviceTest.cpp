/*
 * Checks how the system's raw microphone list becomes the devices the program offers, and how a
 * saved uid is turned back into a device id. Most cases feed fixed lists, so they need no
 * hardware; the last one compares the live listing with the same conversion and lookup applied by
 * hand. The ids tie the two halves together: they are derived from the uid, so a saved uid leads
 * to the same id on each listing.
 */
#include "voice/AudioInputDevice.h"

#include "platform/AudioInput.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using Info = pelquin::AudioInputDeviceInfo;

TEST(AudioInputDevice, ListingKeepsReadableDevicesInOrder)
{
    // Of the five entries only the first and the last survive. An empty uid, a null name and a uid
    // that is not valid UTF-8 each drop their own entry without ending the listing.
    const QList<Info> system = {
        {"alsa_input.usb-mic", QStringLiteral("USB Microphone")},
        {"", QStringLiteral("No id")},                        // uid cannot be read
        {"alsa_input.nameless", QString()},                   // name cannot be read
        {QByteArray("bad\xff\xfe", 5), QStringLiteral("Bad")}, // uid not UTF-8
        {"alsa_input.pci-analog", QStringLiteral("Built-in Audio")},
    };
    const QList<AudioInputDevice> devices = AudioInputDevice::fromSystemList(system);
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].uid, QStringLiteral("alsa_input.usb-mic"));
    EXPECT_EQ(devices[0].name, QStringLiteral("USB Microphone"));
    EXPECT_EQ(devices[1].uid, QStringLiteral("alsa_input.pci-analog"));
    EXPECT_NE(devices[0].id, devices[1].id);
    for (const AudioInputDevice &d : devices) {
        // An id of 0 is never given to a listed device.
        EXPECT_NE(d.id, 0u);
        EXPECT_EQ(d.id, AudioInputDevice::idForUid(d.uid)); // same device, same id on every listing
    }
    EXPECT_TRUE(AudioInputDevice::fromSystemList({}).isEmpty());
}

TEST(AudioInputDevice, DeviceIdIsFoundByExactUid)
{
    const QList<AudioInputDevice> devices = {
        {11, QStringLiteral("mic-a"), QStringLiteral("A")},
        {22, QStringLiteral("mic-b"), QStringLiteral("B")},
        {33, QStringLiteral("mic-b"), QStringLiteral("B again")},
    };
    // Lookup is an exact comparison: a different case or a trailing space finds nothing. A null
    // uid, as when no microphone was saved, finds nothing either.
    const struct {
        QString uid;
        std::optional<quint32> expected;
    } cases[] = {
        {QStringLiteral("mic-a"), 11u},
        {QStringLiteral("mic-b"), 22u}, // the first of equal uids
        {QStringLiteral("MIC-A"), std::nullopt},
        {QStringLiteral("mic-a "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("gone"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AudioInputDevice::deviceID(devices, c.uid), c.expected) << c.uid.toStdString();
}

TEST(AudioInputDevice, EqualityAndHashUseAllFields)
{
    // The three unequal devices each differ from this one in a single field, so leaving any field
    // out of the comparison would fail one of them.
    const AudioInputDevice a{1, QStringLiteral("u"), QStringLiteral("n")};
    EXPECT_EQ(a, (AudioInputDevice{1, QStringLiteral("u"), QStringLiteral("n")}));
    EXPECT_NE(a, (AudioInputDevice{2, QStringLiteral("u"), QStringLiteral("n")}));
    EXPECT_NE(a, (AudioInputDevice{1, QStringLiteral("v"), QStringLiteral("n")}));
    EXPECT_NE(a, (AudioInputDevice{1, QStringLiteral("u"), QStringLiteral("m")}));
    // The repeated device collapses and the one with another name stays, which leaves two entries.
    // This needs equal devices to have equal hashes.
    const QSet<AudioInputDevice> set = {a, a, {1, QStringLiteral("u"), QStringLiteral("m")}};
    EXPECT_EQ(set.size(), 2);
}

// On the system itself: what the audio layer lists, under the same rules; a
// machine without devices gives an empty list and finds no saved microphone.
TEST(AudioInputDevice, SystemListing)
{
    const QList<AudioInputDevice> devices = AudioInputDevice::allInputDevices();
    // Both sides ask the system separately, so the comparison also relies on ids and order being
    // the same from one listing to the next.
    EXPECT_EQ(devices, AudioInputDevice::fromSystemList(pelquin::AudioInput::inputDevices()));
    if (devices.isEmpty()) {
        EXPECT_FALSE(AudioInputDevice::deviceID(QStringLiteral("alsa_input.usb-mic")).has_value());
    }
    // The one-argument lookup makes its own listing; it must agree with a lookup in the list
    // already held.
    for (const AudioInputDevice &d : devices)
        EXPECT_EQ(AudioInputDevice::deviceID(d.uid), AudioInputDevice::deviceID(devices, d.uid));
}

} // namespace
