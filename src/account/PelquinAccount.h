#pragma once

#include <QObject>

class PreferencesStore;

// The account service. So far only its preferences store: the one store in
// which the settings model, the draft and the window state are kept.
class PelquinAccount : public QObject
{
    Q_OBJECT

public:
    // The store in use: the one set with setPreferences(), otherwise the
    // JSON settings file of the user (created on first use, kept for the
    // life of the process). Main thread.
    static PreferencesStore &preferences();

    // Uses store from now on (not owned; it must outlive its use); nullptr
    // goes back to the settings file. Tests inject an in-memory store here.
    static void setPreferences(PreferencesStore *store);
};
