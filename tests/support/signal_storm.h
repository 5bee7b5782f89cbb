#pragma once
// A timer signal every millisecond for a scope, without SA_RESTART, so that blocking calls
// see EINTR or return short, as a stop and continue of the process makes them. The signal
// goes to the thread that made the storm only: a peer thread of the test (the other end of
// a socket) runs undisturbed, as a peer in another process would.

#include <csignal>
#include <ctime>
#include <unistd.h>

namespace ostrel::test {

struct SignalStorm {
    SignalStorm() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &before);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = gettid();  // the field has no public name in this glibc
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
        armed = true;
        const itimerspec every{{0, 1000000}, {0, 1000000}};
        timer_settime(timer, 0, &every, nullptr);
    }
    ~SignalStorm() {
        if (armed) timer_delete(timer);
        sigaction(SIGALRM, &before, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;
    struct sigaction before {};
    timer_t timer{};
    bool armed = false;
};

}  // namespace ostrel::test
