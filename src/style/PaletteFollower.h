#pragma once

#include <functional>

class QWidget;

// Runs apply now and again whenever the widget's palette changes, the switch
// between light and dark included: for the colours a widget copies out of
// its palette into a style sheet, an icon, a pixmap or a palette role of its
// own, which would otherwise keep the appearance they were made in.
void followPalette(QWidget *widget, std::function<void()> apply);
