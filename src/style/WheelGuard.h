#pragma once

class QWidget;

// Sliders, selects and spin boxes under root take the mouse wheel only once
// they have the keyboard focus, as on desktop settings pages: a wheel turned
// while the pointer passes over one scrolls the page instead of changing the
// setting. Call it again for controls added later.
void takeWheelOnlyWhenFocused(QWidget *root);
