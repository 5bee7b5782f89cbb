#include "platform/idle.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/support/display.h"

namespace ostrel::platform {
namespace {

// Sets DISPLAY for one test and puts the old value back.
struct DisplayVariable {
    explicit DisplayVariable(const char* value) {
        if (const char* old = std::getenv("DISPLAY")) saved = old;
        if (value) setenv("DISPLAY", value, 1); else unsetenv("DISPLAY");
    }
    ~DisplayVariable() {
        if (saved) setenv("DISPLAY", saved->c_str(), 1); else unsetenv("DISPLAY");
    }
    std::optional<std::string> saved;
};

TEST(IdleSeconds, WithoutADisplayThePersonIsAwayAndNothingIsLoaded) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        DisplayVariable display(value);
        EXPECT_EQ(idleSeconds(), kAwaySeconds);
    }
    EXPECT_EQ(dlopen("libXss.so.1", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST(IdleSeconds, AnUnreachableDisplayCountsAsAway) {
    DisplayVariable display(":4711");
    EXPECT_EQ(idleSeconds(), kAwaySeconds);
}

// A display that takes the connection and then fails to be one must not hold the caller,
// and says nothing about the person.
TEST(IdleSeconds, ADisplayThatDoesNotAnswerCountsAsAway) {
    using Behaviour = test::BrokenDisplay::Behaviour;
    for (Behaviour behaviour : {Behaviour::neverAnswers, Behaviour::closesAtOnce}) {
        test::BrokenDisplay server(behaviour);
        ASSERT_FALSE(server.name.empty()) << "no free loopback port";
        DisplayVariable display(server.name.c_str());
        EXPECT_EQ(idleSeconds(), kAwaySeconds) << server.name;
        EXPECT_EQ(dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "X is asked by a child of its own";
    }
}

TEST(IdleSeconds, AFreshDisplayHasJustBeenUsed) {
    test::PrivateDisplay server;
    if (server.name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    DisplayVariable display(server.name.c_str());
    // A generous bound: a loaded test machine must not turn the person away.
    double idle = idleSeconds(std::chrono::seconds(10));
    EXPECT_GE(idle, 0);
    EXPECT_LT(idle, 120);
}

}  // namespace
}  // namespace ostrel::platform
