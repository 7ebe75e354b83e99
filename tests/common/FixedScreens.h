#pragma once

// A fixed list of displays for the code that asks ScreenProvider, and the
// three offscreen screens the tests of the external display use (configure
// them with configureOffscreenScreens() from a static initialiser).

#include "remote/ScreenProvider.h"

#include <QList>

class QScreen;

class FixedScreens : public ScreenProvider
{
public:
    QList<QScreen *> list;
    QScreen *main = nullptr;
    QList<QScreen *> screens() const override { return list; }
    QScreen *mainScreen() const override { return main; }
};

inline constexpr const char *threeOffscreenScreens = R"([
    {"name": "A", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96},
    {"name": "B", "x": 1440, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96},
    {"name": "C", "x": 2720, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96}])";
