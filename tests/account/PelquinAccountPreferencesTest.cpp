#include "account/PelquinAccount.h"
#include "platform/PreferencesStore.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The account's store is the user's settings file, the same object every
// time, and what it is given reaches the file.
TEST(PelquinAccountPreferences, IsTheSettingsFile)
{
    PreferencesStore &store = PelquinAccount::preferences();
    EXPECT_EQ(&PelquinAccount::preferences(), &store);
    auto *json = dynamic_cast<JsonPreferencesStore *>(&store);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(json->path(), JsonPreferencesStore::defaultPath());

    store.setInteger(QStringLiteral("k"), 3);
    EXPECT_EQ(store.flush(), std::nullopt);
    ASSERT_TRUE(QFile::exists(JsonPreferencesStore::defaultPath()));
    EXPECT_EQ(JsonPreferencesStore().integer(QStringLiteral("k")), 3);
}

} // namespace
