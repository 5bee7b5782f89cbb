#pragma once
// A private X display for tests that need a person at the computer: a fresh virtual
// server whose idle time starts at zero.

#include <string>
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
