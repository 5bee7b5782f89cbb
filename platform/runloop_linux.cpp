#include "platform/runloop.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace ostrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    int id = 0;
    Clock::duration period{};
    Clock::time_point nextFire{};
    std::function<void()> fire;
};

// The one main loop of the process. Timers are touched only on the loop's thread; the posted
// queue is shared with other threads and guarded by its mutex, with an eventfd to wake poll.
struct MainLoop {
    std::vector<Timer> timers;
    int nextTimerId = 1;
    bool stopRequested = false;
    std::mutex postedMutex;
    std::deque<std::function<void()>> posted;
    int wakeFd = -1;
};

MainLoop& mainLoop() {
    static MainLoop loop;
    return loop;
}

int wakeFd() {
    MainLoop& loop = mainLoop();
    std::lock_guard lock(loop.postedMutex);
    if (loop.wakeFd < 0) loop.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return loop.wakeFd;
}

void runPosted() {
    MainLoop& loop = mainLoop();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(loop.postedMutex);
        batch.swap(loop.posted);
    }
    for (auto& work : batch) work();
}

void fireDueTimers() {
    MainLoop& loop = mainLoop();
    auto now = Clock::now();
    // Index loop: a callback may add timers, which can move the vector's storage.
    for (size_t i = 0; i < loop.timers.size() && !loop.stopRequested; ++i) {
        if (loop.timers[i].nextFire > now) continue;
        // A timer that fell behind (the process was suspended) fires once and then keeps its
        // cadence, rather than firing once for every period it missed.
        Timer& timer = loop.timers[i];
        while (timer.nextFire <= now) timer.nextFire += timer.period;
        auto fire = timer.fire;
        fire();
    }
}

int pollTimeoutMs() {
    MainLoop& loop = mainLoop();
    if (loop.timers.empty()) return -1;
    auto soonest = loop.timers.front().nextFire;
    for (const auto& timer : loop.timers) soonest = std::min(soonest, timer.nextFire);
    auto wait = soonest - Clock::now();
    if (wait <= Clock::duration::zero()) return 0;
    // Round up, so that the loop does not wake a moment early and spin.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000));
}

}  // namespace

int scheduleRepeatingTimer(double periodSeconds, std::function<void()> fire) {
    MainLoop& loop = mainLoop();
    Timer timer;
    timer.id = loop.nextTimerId++;
    // A period below a millisecond would spin; NSTimer-like loops clamp it likewise.
    double period = std::isfinite(periodSeconds) ? std::max(periodSeconds, 0.001) : 3600.0;
    timer.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
    timer.nextFire = Clock::now() + timer.period;
    timer.fire = std::move(fire);
    loop.timers.push_back(std::move(timer));
    return loop.timers.back().id;
}

void postToMainLoop(std::function<void()> work) {
    int fd = wakeFd();
    {
        MainLoop& loop = mainLoop();
        std::lock_guard lock(loop.postedMutex);
        loop.posted.push_back(std::move(work));
    }
    uint64_t one = 1;
    if (fd >= 0) (void)!write(fd, &one, sizeof one);
}

void runMainLoop() {
    MainLoop& loop = mainLoop();
    int fd = wakeFd();
    loop.stopRequested = false;
    while (!loop.stopRequested) {
        pollfd waiter{fd, POLLIN, 0};
        int ready = poll(&waiter, fd >= 0 ? 1 : 0, pollTimeoutMs());
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            uint64_t count = 0;
            (void)!read(fd, &count, sizeof count);
        }
        runPosted();
        if (loop.stopRequested) break;
        fireDueTimers();
    }
    loop.stopRequested = false;
}

void stopMainLoop() { mainLoop().stopRequested = true; }

void resetMainLoop() {
    MainLoop& loop = mainLoop();
    loop.timers.clear();
    loop.stopRequested = false;
    std::lock_guard lock(loop.postedMutex);
    loop.posted.clear();
}

}  // namespace ostrel::platform
