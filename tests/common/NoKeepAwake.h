#pragma once

#include "overlay/KeepAwake.h"

#include <QString>

#include <memory>

// Keeps nothing awake: the prompter runs without asking the desktop's
// screen saver.
class NoKeepAwake : public KeepAwakeProvider
{
public:
    std::unique_ptr<KeepAwakeActivity> begin(const QString &) override { return nullptr; }
};
