#include "account/PelquinAccount.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

namespace {

TEST(PelquinAccountPreferences, InjectedStoreIsUsedUntilCleared)
{
    MemoryPreferencesStore memory;
    PelquinAccount::setPreferences(&memory);
    PelquinAccount::preferences().setInteger("k", 3);
    EXPECT_EQ(memory.integer("k"), 3);
    EXPECT_EQ(&PelquinAccount::preferences(), &memory);

    PelquinAccount::setPreferences(nullptr);
    PreferencesStore &file = PelquinAccount::preferences();
    EXPECT_NE(&file, &memory);
    // Without an injected store the settings file is used, the same one each time.
    auto *json = dynamic_cast<JsonPreferencesStore *>(&file);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(json->path(), JsonPreferencesStore::defaultPath());
    EXPECT_EQ(&PelquinAccount::preferences(), &file);
}

} // namespace
