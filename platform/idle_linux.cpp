#include "platform/idle.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/Xauth.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace ostrel::platform {

namespace {

// A display of this computer, as DISPLAY names it: ":N" or "unix:N", with ".S" for a screen.
struct LocalDisplay {
    int number = 0;
    int screen = 0;
};

std::optional<int> decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Another host's display, one reached over TCP or through a path, is no display of this
// computer: the person at it is not the one at this one, and naming a host would take the
// user database's host lookup.
std::optional<LocalDisplay> localDisplay(std::string_view name) {
    if (name.starts_with("unix:")) name.remove_prefix(4);
    if (!name.starts_with(':')) return std::nullopt;
    name.remove_prefix(1);
    size_t dot = name.find('.');
    auto number = decimal(name.substr(0, dot));
    auto screen = dot == std::string_view::npos ? std::optional<int>(0) : decimal(name.substr(dot + 1));
    if (!number || !screen) return std::nullopt;
    return LocalDisplay{*number, *screen};
}

// The display's socket, connected without waiting: its abstract name first, then the file.
// A server whose queue of connections is full does not answer now, and counts as away.
// The descriptor is never a standard one, which may be closed when the program starts.
int connectLocal(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
            if (fd > STDERR_FILENO) return fd;
            int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            return high;
        }
        close(fd);
    }
    return -1;
}

// At most this much of the authority file is read: a file holds a few short records, and one
// that is far larger must not take the run past its bound.
constexpr size_t kLongestAuthority = 256 * 1024;

// The first `kLongestAuthority` bytes of the authority file (XAUTHORITY, or ~/.Xauthority);
// nothing when there is none. Only a regular file is read: a FIFO there would hold the run.
std::optional<std::string> authorityPrefix() {
    const char* file = XauFileName();
    if (file == nullptr) return std::nullopt;
    int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info;
    std::optional<std::string> bytes;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.emplace(kLongestAuthority, '\0');
        size_t got = 0;
        while (got < bytes->size()) {
            ssize_t n = pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes->resize(got);
    }
    close(fd);
    return bytes;
}

bool sameBytes(const char* data, unsigned short length, std::string_view wanted) {
    return std::string_view(data, length) == wanted;
}

// The cookie the authority file holds for the display, chosen as the X client library
// chooses: the first record of this host (or of any host) for this display (or for any);
// nothing without one. A record cut off where the reading stopped ends the search.
Xauth* cookieFor(int number) {
    auto authority = authorityPrefix();
    if (!authority || authority->empty()) return nullptr;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return nullptr;
    const std::string display = std::to_string(number);
    FILE* records = fmemopen(authority->data(), authority->size(), "r");
    if (records == nullptr) return nullptr;
    Xauth* found = nullptr;
    while (Xauth* entry = XauReadAuth(records)) {
        bool ourHost = entry->family == FamilyWild ||
                       (entry->family == FamilyLocal && sameBytes(entry->address, entry->address_length, host));
        bool ourDisplay = entry->number_length == 0 || sameBytes(entry->number, entry->number_length, display);
        if (ourHost && ourDisplay && sameBytes(entry->name, entry->name_length, "MIT-MAGIC-COOKIE-1")) {
            found = entry;
            break;
        }
        XauDisposeAuth(entry);
    }
    std::fclose(records);
    return found;
}

// `length` bytes with the padding after them, to a multiple of four.
constexpr size_t padded(size_t length) { return (length + 3) & ~size_t(3); }

// The root window of a screen of the server's setup reply, when the reply holds that screen:
// the client library trusts every length and count the server sends, and reading a screen
// it only claims to have would read past what came. A reply that does not add up has none.
std::optional<xcb_window_t> rootOfScreen(const xcb_setup_t* setup, int screen) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(setup);
    // The reply's first eight bytes came in any case, and say how many more did.
    const size_t total = 8 + 4 * size_t(setup->length);
    size_t at = sizeof(xcb_setup_t);
    if (total < at) return std::nullopt;
    if (screen < 0 || screen >= setup->roots_len) return std::nullopt;
    at += padded(setup->vendor_len) + sizeof(xcb_format_t) * size_t(setup->pixmap_formats_len);
    for (int i = 0;; ++i) {
        if (at + sizeof(xcb_screen_t) > total) return std::nullopt;
        xcb_screen_t header;
        std::memcpy(&header, bytes + at, sizeof header);
        if (i == screen) return header.root;
        at += sizeof(xcb_screen_t);
        for (int d = 0; d < header.allowed_depths_len; ++d) {
            if (at + sizeof(xcb_depth_t) > total) return std::nullopt;
            xcb_depth_t depth;
            std::memcpy(&depth, bytes + at, sizeof depth);
            at += sizeof(xcb_depth_t) + sizeof(xcb_visualtype_t) * size_t(depth.visuals_len);
        }
    }
}

// The X client library waits for the server without a time-out of its own. A timer of
// this thread's own raises a signal at the deadline, whose handler shuts the socket down:
// that wakes every wait on it (the library's waits, taken up again after the signal, then
// find the connection ended), and the question has no answer. The handler shuts down a
// descriptor of its own for the socket, so that it never touches a number the library has
// closed meanwhile; nothing is shut down once the question is over.
const int kDeadlineSignal = SIGRTMIN + 7;  // a real-time signal nothing else here uses
std::atomic<int> deadlineSocket{-1};

void onDeadline(int) {
    int fd = deadlineSocket.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

struct Deadline {
    // `socket` is shut down at `deadline`; armed() is false when no timer could be made.
    Deadline(int socket, std::chrono::steady_clock::time_point deadline) {
        struct sigaction action {};
        action.sa_handler = onDeadline;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait that can end with EINTR does so.
        if (sigaction(kDeadlineSignal, &action, &previous) != 0) return;
        handlerSet = true;
        // A caller that holds the signal back would never see the deadline.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, kDeadlineSignal);
        pthread_sigmask(SIG_UNBLOCK, &only, &previousMask);
        maskSet = true;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = kDeadlineSignal;
        event._sigev_un._tid = gettid();  // (sigev_notify_thread_id in newer headers)
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
        timerMade = true;
        deadlineSocket.store(socket);
        auto since = deadline.time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        itimerspec when{};
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
        // (steady_clock is CLOCK_MONOTONIC)
        if (timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0) {
            when.it_value = {0, 1};  // the deadline cannot be kept: at once
            timer_settime(timer, 0, &when, nullptr);
        }
    }
    ~Deadline() {
        // A signal still on its way finds no socket to shut down.
        deadlineSocket.store(-1);
        if (timerMade) timer_delete(timer);
        if (maskSet) pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        if (handlerSet) sigaction(kDeadlineSignal, &previous, nullptr);
    }
    bool armed() const { return timerMade; }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    struct sigaction previous {};
    sigset_t previousMask{};
    timer_t timer{};
    bool handlerSet = false;
    bool maskSet = false;
    bool timerMade = false;
};

// SIGPIPE held back for a scope: a server that goes away while asked makes a write fail,
// and one raised meanwhile is taken, unless it was already pending before.
struct HeldBrokenPipe {
    HeldBrokenPipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    }
    ~HeldBrokenPipe() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    HeldBrokenPipe(const HeldBrokenPipe&) = delete;
    HeldBrokenPipe& operator=(const HeldBrokenPipe&) = delete;
    sigset_t previous;
    bool wasPending = false;
};

// Asks the server on a connected socket, which it takes over (it is closed when done).
double ask(int fd, int screen, Xauth* cookie) {
    xcb_auth_info_t auth{};
    if (cookie) auth = {cookie->name_length, cookie->name, cookie->data_length, cookie->data};
    xcb_connection_t* connection = xcb_connect_to_fd(fd, cookie ? &auth : nullptr);
    double seconds = kAwaySeconds;
    if (!xcb_connection_has_error(connection)) {
        // A server without the extension has no idle time to give.
        auto root = rootOfScreen(xcb_get_setup(connection), screen);
        const xcb_query_extension_reply_t* extension =
            root ? xcb_get_extension_data(connection, &xcb_screensaver_id) : nullptr;
        if (extension && extension->present) {
            xcb_screensaver_query_info_cookie_t asked = xcb_screensaver_query_info(connection, *root);
            if (auto* info = xcb_screensaver_query_info_reply(connection, asked, nullptr)) {
                seconds = double(info->ms_since_user_input) / 1000.0;
                std::free(info);
            }
        }
    }
    // (a failed connection has closed the descriptor already; this then does nothing)
    xcb_disconnect(connection);
    return seconds;
}

// Standard error pointed at /dev/null for a scope, then given back as it was (closed, or
// with its own close-on-exec flag). The X client library writes a server's refusal there
// itself, and the person counts as away without a word.
struct QuietStderr {
    QuietStderr() {
        flags = fcntl(STDERR_FILENO, F_GETFD);
        if (flags >= 0) saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
            dup2(null, STDERR_FILENO);
            if (null != STDERR_FILENO) close(null);
        }
    }
    ~QuietStderr() {
        if (saved >= 0) {
            dup3(saved, STDERR_FILENO, (flags & FD_CLOEXEC) ? O_CLOEXEC : 0);
            close(saved);
        } else if (flags < 0) {
            close(STDERR_FILENO);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
    int flags = -1;
    int saved = -1;
};

}  // namespace

double idleSeconds(std::chrono::milliseconds bound) {
    // Without a display there is nobody to watch.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return kAwaySeconds;
    auto display = localDisplay(name);
    if (!display) return kAwaySeconds;
    const auto deadline = std::chrono::steady_clock::now() + bound;

    int fd = connectLocal(display->number);
    if (fd < 0) return kAwaySeconds;
    int wake = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (wake < 0) {
        close(fd);
        return kAwaySeconds;
    }
    double seconds = kAwaySeconds;
    {
        Deadline timer(wake, deadline);
        if (timer.armed()) {
            Xauth* cookie = cookieFor(display->number);
            {
                QuietStderr quiet;
                HeldBrokenPipe held;
                seconds = ask(fd, display->screen, cookie);
            }
            if (cookie) XauDisposeAuth(cookie);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
    close(wake);
    // An answer that came only as the deadline passed does not count either.
    if (std::chrono::steady_clock::now() > deadline) seconds = kAwaySeconds;
    return seconds;
}

}  // namespace ostrel::platform
