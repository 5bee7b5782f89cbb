#include "platform/idle.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xauth.h>
#include <gtest/gtest.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include "tests/support/display.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::platform {
namespace {

// Sets an environment variable for one scope and puts the old value back.
struct Variable {
    Variable(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) saved = old;
        set(value);
    }
    ~Variable() { set(saved); }
    void set(const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    const char* name;
    std::optional<std::string> saved;
};

// idleSeconds, which must say nothing on standard error whatever the display does.
double quietIdleSeconds() {
    testing::internal::CaptureStderr();
    double seconds = idleSeconds();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return seconds;
}

// The server's own idle time in milliseconds, read through the X client library's own
// connection (display name, authority file and all); nothing when it cannot be read.
std::optional<uint32_t> serverIdleMilliseconds(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::optional<uint32_t> idle;
    if (!xcb_connection_has_error(connection)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        auto cookie = xcb_screensaver_query_info(connection, root);
        if (auto* info = xcb_screensaver_query_info_reply(connection, cookie, nullptr)) {
            idle = info->ms_since_user_input;
            std::free(info);
        }
    }
    xcb_disconnect(connection);
    return idle;
}

// One record of an authority file.
struct AuthorityRecord {
    unsigned short family = FamilyWild;
    std::string address, number;  // empty: any host, any display
    std::string cookie;
};

void writeAuthority(const std::string& path, std::vector<AuthorityRecord> records) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (AuthorityRecord& record : records) {
        char name[] = "MIT-MAGIC-COOKIE-1";
        Xauth entry{};
        entry.family = record.family;
        entry.address = record.address.data();
        entry.address_length = static_cast<unsigned short>(record.address.size());
        entry.number = record.number.data();
        entry.number_length = static_cast<unsigned short>(record.number.size());
        entry.name = name;
        entry.name_length = sizeof name - 1;
        entry.data = record.cookie.data();
        entry.data_length = static_cast<unsigned short>(record.cookie.size());
        EXPECT_EQ(XauWriteAuth(file, &entry), 1);
    }
    std::fclose(file);
}

// An authority file whose one cookie serves every display of every host.
void writeAuthority(const std::string& path, const std::string& cookie) {
    writeAuthority(path, {AuthorityRecord{FamilyWild, "", "", cookie}});
}

std::string programOnPath(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Our reading lies within the server's own, taken just before and just after it (with
// `serverAuthority` as the authority file, when one is given).
void expectWithinTheServersReadings(const std::string& display, std::optional<std::string> serverAuthority = {}) {
    auto server = [&] {
        std::optional<Variable> authority;
        if (serverAuthority) authority.emplace("XAUTHORITY", serverAuthority);
        return serverIdleMilliseconds(display);
    };
    auto before = server();
    double ours = quietIdleSeconds();
    auto after = server();
    ASSERT_TRUE(before && after) << "the server cannot be asked";
    EXPECT_LE(*before, std::llround(ours * 1000));
    EXPECT_LE(std::llround(ours * 1000), *after);
}

TEST(IdleSeconds, NoDisplayOfThisComputerMeansAway) {
    std::string noServer;  // a number nobody serves once its stand-in is gone
    {
        test::BrokenDisplay taken(test::BrokenDisplay::Behaviour::closesAtOnce);
        ASSERT_FALSE(taken.name.empty());
        noServer = taken.name;
    }
    const std::optional<std::string> cases[] = {
        std::nullopt,
        "",
        noServer,
        noServer + ".0",
        // Another host's, or one reached over TCP: not this computer's person.
        "localhost:0",
        "127.0.0.1:0",
        "otherhost:0.0",
        "[::1]:0",
        "/tmp/.X11-unix/X0",
        // Not a display name at all.
        ":",
        "unix:",
        ":x",
        ":0.",
        ":0.x",
        ":-1",
        ":999999999999",
        "unix",
    };
    for (const auto& value : cases) {
        Variable display("DISPLAY", value);
        EXPECT_EQ(quietIdleSeconds(), kAwaySeconds) << value.value_or("(unset)");
    }
}

// A display that takes the connection and then fails to be one must not hold the caller,
// and says nothing about the person.
TEST(IdleSeconds, ADisplayThatDoesNotAnswerCountsAsAway) {
    using Behaviour = test::BrokenDisplay::Behaviour;
    for (Behaviour behaviour : {Behaviour::neverAnswers, Behaviour::closesAtOnce}) {
        test::BrokenDisplay server(behaviour);
        ASSERT_FALSE(server.name.empty()) << "no free display number";
        Variable display("DISPLAY", server.name);
        EXPECT_EQ(quietIdleSeconds(), kAwaySeconds) << server.name;
        // Nor when the caller holds every signal back.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        EXPECT_EQ(quietIdleSeconds(), kAwaySeconds) << server.name;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

struct IdleWithCookie : testing::Test {
    void SetUp() override {
        writeAuthority(dir / "server", cookie);
        server.emplace(dir / "server");
        if (server->name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    }
    test::TempDir dir;
    const std::string cookie = "0123456789abcdef";
    std::optional<test::PrivateDisplay> server;
};

TEST_F(IdleWithCookie, APersonJustActiveIsReadAsTheServerCountsIt) {
    const std::string xdotool = programOnPath("xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
    writeAuthority(dir / "client", cookie);
    Variable display("DISPLAY", server->name);
    Variable authority("XAUTHORITY", dir / "client");
    // The server's idle time is counted from the last input, which resets it.
    test::RunOptions move;
    move.args = {"mousemove_relative", "--", "7", "5"};
    move.env["DISPLAY"] = server->name;
    test::RunResult moved = test::runProgram(xdotool, move);
    ASSERT_EQ(moved.status, 0) << moved.err;
    expectWithinTheServersReadings(server->name);
    EXPECT_LT(quietIdleSeconds(), 120) << "the input was just injected";
}

// The cookie is the first record of this host for this display; a file far larger than any
// authority file is read no further than its start.
TEST_F(IdleWithCookie, TheRecordOfThisHostAndDisplayGivesTheCookie) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string number = server->name.substr(1);
    writeAuthority(dir / "client", {{FamilyLocal, "otherhost", number, "fedcba9876543210"},
                                    {FamilyLocal, host, number + "0", "fedcba9876543210"},
                                    {FamilyLocal, host, number, cookie},
                                    {FamilyWild, "", "", "fedcba9876543210"}});
    std::filesystem::resize_file(dir / "client", 1ull << 30);  // a hole after the records
    writeAuthority(dir / "plain", cookie);  // the client library reads a file to its end
    Variable display("DISPLAY", server->name);
    Variable authority("XAUTHORITY", dir / "client");
    expectWithinTheServersReadings(server->name, dir / "plain");
}

TEST_F(IdleWithCookie, AWrongOrUnreadableAuthorityCountsAsAway) {
    writeAuthority(dir / "wrong", "fedcba9876543210");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    Variable display("DISPLAY", server->name);
    const std::optional<std::string> files[] = {
        dir / "wrong", dir / "missing", dir / "fifo", dir.path, "/dev/null", "/dev/zero",
    };
    for (const auto& file : files) {
        Variable authority("XAUTHORITY", file);
        EXPECT_EQ(quietIdleSeconds(), kAwaySeconds) << *file;
    }
    // No authority file at all: no XAUTHORITY, and no home to find ~/.Xauthority in.
    Variable authority("XAUTHORITY", std::nullopt);
    Variable home("HOME", std::nullopt);
    EXPECT_EQ(quietIdleSeconds(), kAwaySeconds);
}

// Waits out the 120 s after which the person counts as away.
TEST(IdleSecondsSoak, APersonAwayForMoreThanTwoMinutesIsReadAsTheServerCountsIt) {
    test::PrivateDisplay server;
    if (server.name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    Variable display("DISPLAY", server.name);
    sleep(125);
    expectWithinTheServersReadings(server.name);
    EXPECT_GE(quietIdleSeconds(), 120);
}

}  // namespace
}  // namespace ostrel::platform
