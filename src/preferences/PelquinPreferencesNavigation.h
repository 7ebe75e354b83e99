#pragma once

#include "settings/SettingsTab.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The five sections of the prompter preferences page, in the order of their tabs.
enum class PelquinPreferencesSection { text, voice, window, reading, connections };


namespace PelquinPreferencesSections {
QList<PelquinPreferencesSection> allCases();
QString rawValue(PelquinPreferencesSection section);
// Exactly the five raw values (case-sensitive); nullopt for any other text.
std::optional<PelquinPreferencesSection> fromRawValue(const QString &raw);
QString title(PelquinPreferencesSection section);
QString symbol(PelquinPreferencesSection section);

QString rawValue(SettingsTab tab);
std::optional<SettingsTab> tabFromRawValue(const QString &raw);
} // namespace PelquinPreferencesSections

// Which section and which connection the preferences page shows. The shell
// keeps one for its lifetime, so the page reopens where it was left; nothing
// of it is stored on disk. A write of the value held notifies nobody.
// Main thread only.
class PelquinPreferencesNavigation : public QObject
{
    Q_OBJECT
public:
    explicit PelquinPreferencesNavigation(QObject *parent = nullptr) : QObject(parent) {}

    PelquinPreferencesSection section() const { return m_section; }
    void setSection(PelquinPreferencesSection section);
    SettingsTab connection() const { return m_connection; }
    void setConnection(SettingsTab tab);

signals:
    void sectionChanged();
    void connectionChanged();

private:
    PelquinPreferencesSection m_section = PelquinPreferencesSection::text;
    SettingsTab m_connection = SettingsTab::external;
};
