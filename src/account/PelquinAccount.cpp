#include "account/PelquinAccount.h"

#include "platform/PreferencesStore.h"

#include <atomic>

namespace {

std::atomic<PreferencesStore *> g_injectedPreferences{nullptr};

} // namespace

PreferencesStore &PelquinAccount::preferences()
{
    if (PreferencesStore *injected = g_injectedPreferences.load())
        return *injected;
    static JsonPreferencesStore fileStore;
    return fileStore;
}

void PelquinAccount::setPreferences(PreferencesStore *store)
{
    g_injectedPreferences.store(store);
}
