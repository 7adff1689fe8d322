/*
 * Pins how a Home carries a directory and an environment, and how a scope makes one current until
 * the scope ends, including for tasks started inside it. Outside a scope the current home is the
 * process's own.
 */
#include "scribwell/core/Config/Home.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Tasks.h"

using scribwell::Home;

TEST(Home, ScopedBindingIsSeenByTheOperationAndItsTasksOnly) {
    EXPECT_EQ(Home::current().url, Home::process().url);
    Home other{"/tmp/other-home", Home::Environment{}, false, nullptr};
    {
        Home::Scope scope(other);
        EXPECT_EQ(Home::current().url, "/tmp/other-home");
        EXPECT_FALSE(Home::current().discoversTools);
        // The task is started and awaited inside the scope, so it reads the binding while that is
        // in force.
        EXPECT_EQ(platform::runAsync([] { return Home::current().url; }).get(), "/tmp/other-home");
    }
    EXPECT_EQ(Home::current().url, Home::process().url);
}

TEST(Home, AnEmptyEnvironmentHidesTheProcessVariables) {
    ::setenv("OPENAI_API_KEY", "sk-process", 1);
    EXPECT_EQ(Home::process().environmentValue("OPENAI_API_KEY"), "sk-process");
    // An environment that is given replaces the process's variables completely, with no fallback
    // for names it lacks.
    Home bare{"/h", Home::Environment{}, true, nullptr};
    EXPECT_EQ(bare.environmentValue("OPENAI_API_KEY"), std::nullopt);
    ::unsetenv("OPENAI_API_KEY");
}

TEST(Home, AbbreviatesPathsAndNamesSharedKeyFiles) {
    Home h{"/home/ann", std::nullopt, true, nullptr};
    EXPECT_EQ(h.abbreviating("/home/ann"), "~");
    EXPECT_EQ(h.abbreviating("/home/ann/Recordings"), "~/Recordings");
    // Whole path components are compared: "/home/anna" begins with the same letters as "/home/ann"
    // but is a different folder.
    EXPECT_EQ(h.abbreviating("/home/anna/x"), "/home/anna/x");
    auto files = h.sharedKeyFiles("anthropic");
    EXPECT_EQ(files[0], "/home/ann/.config/anthropic/token");
    EXPECT_EQ(files[1], "/home/ann/.config/anthropic/api_key");
}
