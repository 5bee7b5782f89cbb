#pragma once
// A private X display for tests that need a person at the computer: a fresh virtual
// server whose idle time starts at zero.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

struct PrivateDisplay {
    // Starts the server; `name` is empty when it cannot be started. With an authority file,
    // the server takes only clients that show one of its cookies.
    explicit PrivateDisplay(const std::string& authorityFile = "");
    ~PrivateDisplay();  // stops it
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    std::string name;  // the value for DISPLAY, for example ":7"
    int pid = -1;
};

}  // namespace ostrel::test

namespace ostrel::test {

// A local display that is not a working X server: on the abstract socket a display of this
// computer is reached by first, it takes connections and then either never answers, closes
// them at once, or answers the client's setup with `setupReply` and nothing more.
struct BrokenDisplay {
    enum class Behaviour { neverAnswers, closesAtOnce, sendsSetup };
    explicit BrokenDisplay(Behaviour behaviour, std::string setupReply = "");
    ~BrokenDisplay();
    BrokenDisplay(const BrokenDisplay&) = delete;
    BrokenDisplay& operator=(const BrokenDisplay&) = delete;
    std::string name;  // ":N"; empty when no display number was free
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    std::vector<int> held;  // connections kept open without an answer
    std::thread server;
};

// A successful setup reply, in the byte order of this host's clients, made of its 40 bytes of
// fixed fields and nothing after them, whatever it claims: `words` after the 8-byte header,
// and the counts given.
std::string setupReplyClaiming(uint16_t words, uint16_t vendorLength, uint8_t pixmapFormats, uint8_t screens);

}  // namespace ostrel::test
