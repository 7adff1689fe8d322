/*
 * Compares the account lookups with the system's user database, first for this process's user id
 * and then by name.
 */
#include "platform/env/UserAccount.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

TEST(UserAccount, IsTheDatabasesEntryForThisProcessAndForANamedUser) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const auto account = platform::currentUserAccount();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, entry->pw_name);
    EXPECT_EQ(account->home, entry->pw_dir);
    EXPECT_EQ(account->shell, entry->pw_shell);
    // The full name is the comment's first field only.
    EXPECT_EQ(account->fullName.find(','), std::string::npos);

    EXPECT_EQ(platform::homeOfUser(entry->pw_name), std::filesystem::path(entry->pw_dir));
    // An unknown name and an empty one both give no home, not the current user's.
    EXPECT_FALSE(platform::homeOfUser("no-such-user-of-this-test"));
    EXPECT_FALSE(platform::homeOfUser(""));
}
