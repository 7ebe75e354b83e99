#include "account/PelquinAccount.h"

#include "platform/PreferencesStore.h"

PreferencesStore &PelquinAccount::preferences()
{
    return userPreferences();
}
