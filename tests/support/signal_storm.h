#pragma once
// A timer signal every millisecond for a scope, without SA_RESTART, so that blocking calls
// see EINTR or return short, as a stop and continue of the process makes them.

#include <csignal>
#include <sys/time.h>

namespace ostrel::test {

struct SignalStorm {
    SignalStorm() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &before);
        itimerval every{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalStorm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &before, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;
    struct sigaction before {};
};

}  // namespace ostrel::test
