#include "platform/idle.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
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

// The cookie the authority file (XAUTHORITY, or ~/.Xauthority) holds for the display;
// nothing without one. Only a regular file is read: a FIFO there would hold the run.
Xauth* cookieFor(int number) {
    const char* file = XauFileName();
    if (file == nullptr) return nullptr;
    int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) return nullptr;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return nullptr;
    const std::string display = std::to_string(number);
    char cookieName[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {cookieName};
    int nameLengths[] = {int(sizeof cookieName - 1)};
    return XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                static_cast<unsigned short>(display.size()), display.c_str(), 1, names, nameLengths);
}

// One question to the server, asked by a thread of its own: the X client library waits
// for the server without a time-out of its own, so the asker is woken by the socket's
// shutdown once the deadline has passed.
struct Question {
    int fd = -1;
    int screen = 0;
    Xauth* cookie = nullptr;
    // Filled in by the asker.
    xcb_connection_t* connection = nullptr;
    double seconds = kAwaySeconds;
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
};

void ask(Question& question) {
    xcb_auth_info_t auth{};
    if (Xauth* cookie = question.cookie) {
        auth = {cookie->name_length, cookie->name, cookie->data_length, cookie->data};
    }
    // The connection owns the descriptor from here on, even when it fails.
    xcb_connection_t* connection = xcb_connect_to_fd(question.fd, question.cookie ? &auth : nullptr);
    double seconds = kAwaySeconds;
    if (!xcb_connection_has_error(connection)) {
        // A server without the extension has no idle time to give.
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < question.screen && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (extension && extension->present && screens.rem > 0) {
            xcb_screensaver_query_info_cookie_t asked = xcb_screensaver_query_info(connection, screens.data->root);
            if (auto* info = xcb_screensaver_query_info_reply(connection, asked, nullptr)) {
                seconds = double(info->ms_since_user_input) / 1000.0;
                std::free(info);
            }
        }
    }
    std::lock_guard<std::mutex> hold(question.lock);
    question.connection = connection;
    question.seconds = seconds;
    question.done = true;
    question.answered.notify_one();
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

    Question question;
    question.screen = display->screen;
    question.fd = connectLocal(display->number);
    if (question.fd < 0) return kAwaySeconds;
    // A second descriptor of the same socket: the asker's may already be closed when the
    // deadline passes, and a number closed could be another file's by then.
    int wake = fcntl(question.fd, F_DUPFD_CLOEXEC, 0);
    if (wake < 0) {
        close(question.fd);
        return kAwaySeconds;
    }
    question.cookie = cookieFor(display->number);

    // While the asker runs this thread only waits for it, so nothing else of this program
    // writes to standard error meanwhile.
    QuietStderr quiet;
    // The asker takes no signal meant for this process; one its own writes raise (SIGPIPE,
    // a server that has gone) stays with it and ends with it.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::optional<std::thread> asker;
    try {
        asker.emplace(ask, std::ref(question));
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    double seconds = kAwaySeconds;
    if (asker) {
        std::unique_lock<std::mutex> hold(question.lock);
        if (!question.answered.wait_until(hold, deadline, [&] { return question.done; })) {
            // Too late: the asker is woken, the server's answer no longer counts.
            shutdown(wake, SHUT_RDWR);
        } else {
            seconds = question.seconds;
        }
        hold.unlock();
        asker->join();
        xcb_disconnect(question.connection);
    } else {
        close(question.fd);
    }
    close(wake);
    if (question.cookie) XauDisposeAuth(question.cookie);
    return seconds;
}

}  // namespace ostrel::platform
