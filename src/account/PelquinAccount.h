#pragma once

#include <QObject>

class PreferencesStore;

// The account service. So far only its preferences store: the one store in
// which the settings model, the draft and the window state are kept.
class PelquinAccount : public QObject
{
    Q_OBJECT

public:
    // The user's settings file (see userPreferences()). Main thread.
    static PreferencesStore &preferences();
};
