#include "platform/idle.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace ostrel::platform {

namespace {

// The declarations come from the X headers; the libraries themselves are loaded only when
// asked, so that a hook run without a display never pays for them.
using OpenDisplay = decltype(&XOpenDisplay);
using CloseDisplay = decltype(&XCloseDisplay);
using DefaultRootWindow = decltype(&XDefaultRootWindow);
using Free = decltype(&XFree);
using QueryExtension = decltype(&XScreenSaverQueryExtension);
using AllocInfo = decltype(&XScreenSaverAllocInfo);
using QueryInfo = decltype(&XScreenSaverQueryInfo);
using SetIOErrorHandler = decltype(&XSetIOErrorHandler);
using SetErrorHandler = decltype(&XSetErrorHandler);

template <typename Function>
Function symbol(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

// Asks the display; may block for as long as the server keeps Xlib waiting.
double queryDisplay(const char* display) {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    void* xss = x11 ? dlopen("libXss.so.1", RTLD_LAZY | RTLD_LOCAL) : nullptr;
    if (!xss) return kAwaySeconds;
    auto openDisplay = symbol<OpenDisplay>(x11, "XOpenDisplay");
    auto closeDisplay = symbol<CloseDisplay>(x11, "XCloseDisplay");
    auto rootWindow = symbol<DefaultRootWindow>(x11, "XDefaultRootWindow");
    auto release = symbol<Free>(x11, "XFree");
    auto hasExtension = symbol<QueryExtension>(xss, "XScreenSaverQueryExtension");
    auto allocInfo = symbol<AllocInfo>(xss, "XScreenSaverAllocInfo");
    auto queryInfo = symbol<QueryInfo>(xss, "XScreenSaverQueryInfo");
    auto onIOError = symbol<SetIOErrorHandler>(x11, "XSetIOErrorHandler");
    auto onError = symbol<SetErrorHandler>(x11, "XSetErrorHandler");
    if (!(openDisplay && closeDisplay && rootWindow && release && hasExtension && allocInfo && queryInfo &&
          onIOError && onError))
        return kAwaySeconds;
    // Xlib's own handlers print and call exit, which would run the opener's exit handlers
    // here: a display lost halfway simply gives no answer.
    onIOError([](Display*) -> int { _exit(0); });
    onError([](Display*, XErrorEvent*) { return 0; });
    Display* connection = openDisplay(display);
    if (!connection) return kAwaySeconds;
    double seconds = kAwaySeconds;
    // Asking a server without the extension would make Xlib complain on stderr.
    int eventBase = 0, errorBase = 0;
    XScreenSaverInfo* info = hasExtension(connection, &eventBase, &errorBase) ? allocInfo() : nullptr;
    if (info) {
        if (queryInfo(connection, rootWindow(connection), info)) seconds = double(info->idle) / 1000.0;
        release(info);
    }
    closeDisplay(connection);
    return seconds;
}

// Waits until fd is readable or the deadline passes.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd wait{fd, POLLIN, 0};
        int ready = poll(&wait, 1, int(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

double idleSeconds(std::chrono::milliseconds bound) {
    // Without a display there is nobody to watch, and nothing is loaded.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return kAwaySeconds;

    // Xlib has no time-out of its own: a server that accepts a connection and never
    // answers keeps it waiting in XOpenDisplay, or in any later request. So the question
    // is asked by a child of our own, which is abandoned once the bound has passed. The
    // child also keeps X's libraries and their exit handlers out of this process.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) return kAwaySeconds;
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        close(answer[0]);
        close(answer[1]);
        return kAwaySeconds;
    }
    if (child == 0) {
        close(answer[0]);
        // Abandoned by an opener that is itself gone, it must not wait on the display forever.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        // Whatever Xlib may print must not reach the opener's caller.
        if (int null = open("/dev/null", O_RDWR); null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        double seconds = queryDisplay(display);
        (void)!write(answer[1], &seconds, sizeof seconds);
        _exit(0);
    }
    close(answer[1]);
    double seconds = kAwaySeconds;
    if (readableBefore(answer[0], deadline)) {
        double told = 0;
        ssize_t got;
        while ((got = read(answer[0], &told, sizeof told)) < 0 && errno == EINTR) {}
        if (got == ssize_t(sizeof told)) seconds = told;
    }
    close(answer[0]);
    // Ending a child that has already answered costs nothing; one that has not is stuck.
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    return seconds;
}

}  // namespace ostrel::platform
