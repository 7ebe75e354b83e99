/*
 * Maps the preferences sections and connection tabs to their raw strings and back, and keeps the
 * current choice of both. The section functions read one table, kSections, so a new section needs
 * a row there; the tabs use a switch instead. The setters signal real changes.
 */
#include "preferences/PelquinPreferencesNavigation.h"

namespace PelquinPreferencesSections {

namespace {
struct SectionInfo
{
    PelquinPreferencesSection section;
    const char16_t *raw;
    const char16_t *title;
    const char16_t *symbol;
};
// Row order is what allCases() returns, and the first row is also the fallback of info().
constexpr SectionInfo kSections[] = {
    {PelquinPreferencesSection::text, u"text", u"Текст", u"textformat"},
    {PelquinPreferencesSection::voice, u"voice", u"Язык и голос", u"waveform"},
    {PelquinPreferencesSection::window, u"window", u"Окно", u"macwindow"},
    {PelquinPreferencesSection::reading, u"reading", u"Чтение", u"book.closed"},
    {PelquinPreferencesSection::connections, u"connections", u"Подключения", u"display.2"},
};
// The reference stays valid for the whole run, as the table is static. A section without a row
// gets the first one, so callers need no null check.
const SectionInfo &info(PelquinPreferencesSection section)
{
    for (const SectionInfo &entry : kSections) {
        if (entry.section == section)
            return entry;
    }
    return kSections[0];
}
} // namespace

QList<PelquinPreferencesSection> allCases()
{
    QList<PelquinPreferencesSection> list;
    for (const SectionInfo &entry : kSections)
        list.append(entry.section);
    return list;
}

QString rawValue(PelquinPreferencesSection section) { return QString::fromUtf16(info(section).raw); }

std::optional<PelquinPreferencesSection> fromRawValue(const QString &raw)
{
    for (const SectionInfo &entry : kSections) {
        if (raw == QStringView(entry.raw))
            return entry.section;
    }
    return std::nullopt;
}

QString title(PelquinPreferencesSection section) { return QString::fromUtf16(info(section).title); }
QString symbol(PelquinPreferencesSection section) { return QString::fromUtf16(info(section).symbol); }

QString rawValue(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::external:
        return QStringLiteral("external");
    case SettingsTab::browser:
        return QStringLiteral("browser");
    case SettingsTab::director:
        return QStringLiteral("director");
    }
    return {};
}

// Compares with rawValue(tab), so the strings stand in one place. A new tab must be added to this
// list as well as to the switch, or its raw value gives nullopt.
std::optional<SettingsTab> tabFromRawValue(const QString &raw)
{
    for (SettingsTab tab : {SettingsTab::external, SettingsTab::browser, SettingsTab::director}) {
        if (raw == rawValue(tab))
            return tab;
    }
    return std::nullopt;
}

} // namespace PelquinPreferencesSections

void PelquinPreferencesNavigation::setSection(PelquinPreferencesSection section)
{
    if (section == m_section)
        return;
    // Stored before the signal, so a slot that calls section() gets the new value.
    m_section = section;
    emit sectionChanged();
}

void PelquinPreferencesNavigation::setConnection(SettingsTab tab)
{
    if (tab == m_connection)
        return;
    m_connection = tab;
    emit connectionChanged();
}
