#pragma once

// The connection shown by the connection settings (SettingsView) inside the
// preferences page's connections section.
enum class SettingsTab { external, browser, director };
