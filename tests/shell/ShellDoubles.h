#pragma once

#include "shell/ApplicationState.h"
#include "shell/PelquinAppearance.h"

// The application's activity as a test sets it.
class TestApplicationState : public ApplicationState
{
public:
    bool active = true;
    bool isActive() const override { return active; }
    void activate()
    {
        active = true;
        emit activated();
    }
};

// The desktop's colour preference as a test sets it.
class TestColorScheme : public SystemColorScheme
{
public:
    bool dark = false;
    bool prefersDark() const override { return dark; }
    void set(bool value)
    {
        dark = value;
        emit changed();
    }
};
