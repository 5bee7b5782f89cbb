#pragma once
// A private X display for tests that need a person at the computer: a fresh virtual
// server whose idle time starts at zero.

#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

struct PrivateDisplay {
    PrivateDisplay();   // starts the server; `name` is empty when it cannot be started
    ~PrivateDisplay();  // stops it
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    std::string name;   // the value for DISPLAY, for example ":7"
    int pid = -1;
};

}  // namespace ostrel::test

namespace ostrel::test {

// A display on loopback TCP that is not a working X server: it takes connections and then
// either never answers or closes them at once. DISPLAY=127.0.0.1:N reaches port 6000+N.
struct BrokenDisplay {
    enum class Behaviour { neverAnswers, closesAtOnce };
    explicit BrokenDisplay(Behaviour behaviour);
    ~BrokenDisplay();
    BrokenDisplay(const BrokenDisplay&) = delete;
    BrokenDisplay& operator=(const BrokenDisplay&) = delete;
    std::string name;   // "127.0.0.1:N"; empty when no port was free
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    std::vector<int> held;  // connections kept open without an answer
    std::thread server;
};

}  // namespace ostrel::test
