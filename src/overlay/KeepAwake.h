#pragma once

#include <QString>

#include <memory>

// Keeps the display from idle-sleeping while a prompter shows. An activity
// lasts as long as its object.
class KeepAwakeActivity
{
public:
    virtual ~KeepAwakeActivity() = default;
};

class KeepAwakeProvider
{
public:
    virtual ~KeepAwakeProvider() = default;
    // nullptr when the desktop offers no way to keep the display awake.
    virtual std::unique_ptr<KeepAwakeActivity> begin(const QString &reason) = 0;
};

// org.freedesktop.ScreenSaver Inhibit / UnInhibit on the session bus.
class ScreenSaverKeepAwake : public KeepAwakeProvider
{
public:
    std::unique_ptr<KeepAwakeActivity> begin(const QString &reason) override;
};
