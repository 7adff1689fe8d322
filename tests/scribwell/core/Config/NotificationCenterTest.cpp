/*
 * Observers of one name are called in the order they were added, until they are removed, and an
 * observer may change the center from inside its own call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "scribwell/core/Config/NotificationCenter.h"

using scribwell::NotificationCenter;
using scribwell::ObserverToken;

TEST(NotificationCenter, DeliversByNameInOrderUntilRemoved) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto a = center.addObserver("x", [&] { calls.push_back("a"); });
    {
        // The token removes its observer at the end of this block, so the second post reaches "a"
        // alone.
        ObserverToken b(center, center.addObserver("x", [&] { calls.push_back("b"); }));
        center.addObserver("y", [&] { calls.push_back("y"); });
        center.post("x");
    }
    center.post("x");
    center.removeObserver(a);
    // Removing a token twice does no harm.
    center.removeObserver(a);
    center.post("x");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(NotificationCenter, AnObserverMayRemoveItselfWhileBeingCalled) {
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::Token token = 0;
    // Captured by reference, because the token's value arrives only after addObserver returns.
    token = center.addObserver("x", [&] {
        ++calls;
        center.removeObserver(token);
        center.post("other");
    });
    center.post("x");
    center.post("x");
    EXPECT_EQ(calls, 1);
}
