#pragma once

#include <QString>

// One entry of a choice list: the id written into the setting when it is
// chosen, and the title shown for it.
struct PelquinSettingChoice
{
    QString id;
    QString title;

    friend bool operator==(const PelquinSettingChoice &, const PelquinSettingChoice &) = default;
};
