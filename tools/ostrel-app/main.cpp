// Ostrel (stand-in): plays the app's side on this host for the tests, the demo and a person
// at a terminal: it serves the app socket, keeps the heartbeat fresh and writes the quit
// marker on SIGUSR1. Policy: an argument it does not know is a usage error, so that a guess
// never starts an app serving the real home folder. Options, signals and the answer script:
// tools/ostrel-app/README.md.

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/sleep.h"
#include "platform/socket.h"
#include "tools/ostrel-app/interactive.h"
#include "tools/ostrel-app/script.h"

namespace {

namespace platform = ostrel::platform;

struct Options {
    std::string socketPath, heartbeatPath, quitMarkerPath, scriptPath, recordPath;
    double heartbeatEvery = 5;
    bool interactive = false;
};

int recordFd = -1;
std::string servedSocket;

std::string supportFolder() { return platform::appSupportFolder(platform::homeFolder(platform::WithoutHome::Root)); }

constexpr const char* kUsage =
    "usage: Ostrel [--socket PATH] [--heartbeat PATH] [--quit-marker PATH] [--heartbeat-every S]\n"
    "              [--script FILE] [--record FILE] [--interactive]\n"
    "The stand-in Ostrel app: serves the app socket, keeps the heartbeat file fresh and writes\n"
    "the quit marker on SIGUSR1. Paths default to ~/Library/Application Support/Ostrel/.\n"
    "  --socket PATH          the app socket to serve (agent.sock)\n"
    "  --heartbeat PATH       touched at start and then every period (heartbeat)\n"
    "  --quit-marker PATH     created when the person quits (quit-on-purpose)\n"
    "  --heartbeat-every S    the heartbeat period in seconds, fractions allowed (5)\n"
    "  --script FILE          answer requests as this JSON script says\n"
    "  --record FILE          append every request line received\n"
    "  --interactive          show each request in plain words and read the answer here\n"
    "  -h, --help             print this and exit\n";

[[noreturn]] void usageError(const std::string& problem) {
    std::fprintf(stderr, "Ostrel: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

// The options that take a value, and where each value goes.
struct ValueOption {
    std::string_view name;
    void (*take)(Options& options, const char* value);
};

const ValueOption kValueOptions[] = {
    {"--socket", [](Options& o, const char* v) { o.socketPath = v; }},
    {"--heartbeat", [](Options& o, const char* v) { o.heartbeatPath = v; }},
    {"--quit-marker", [](Options& o, const char* v) { o.quitMarkerPath = v; }},
    {"--script", [](Options& o, const char* v) { o.scriptPath = v; }},
    {"--record", [](Options& o, const char* v) { o.recordPath = v; }},
    {"--heartbeat-every", [](Options& o, const char* v) { o.heartbeatEvery = std::atof(v); }},
};

Options readOptions(int argc, char** argv) {
    Options options;
    std::string support = supportFolder();
    options.socketPath = support + "/agent.sock";
    options.heartbeatPath = support + "/heartbeat";
    options.quitMarkerPath = support + "/quit-on-purpose";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--interactive") {
            options.interactive = true;
            continue;
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& o : kValueOptions)
            if (arg == o.name) option = &o;
        if (!option) usageError((arg.starts_with("-") ? "unknown option " : "unexpected argument ") + std::string(arg));
        if (i + 1 >= argc) usageError("option " + std::string(arg) + " needs a value");
        option->take(options, argv[++i]);
    }
    // A period that is no positive number of seconds a timespec can hold gives the default:
    // one it cannot hold would make every wait fail at once, and the app would spin without
    // ever taking its signals.
    constexpr double kLongestPeriod = 1e15;
    if (!(options.heartbeatEvery > 0 && options.heartbeatEvery <= kLongestPeriod)) options.heartbeatEvery = 5;
    return options;
}

void makeParentFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
}

void touch(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    futimens(fd, nullptr);
    close(fd);
}

void record(const std::string& line) {
    if (recordFd < 0 || line.empty()) return;
    std::string entry = line + "\n";
    // One write to a file opened for appending keeps concurrent lines whole.
    [[maybe_unused]] ssize_t written = write(recordFd, entry.data(), entry.size());
}

void waitForPeerToClose(int fd) {
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

// Answers a connection whose request line has been read.
void answerRequest(int fd, const std::string& line, bool interactive) {
    record(line);
    ostrel::app::Action action = ostrel::app::chooseAction(line, interactive);
    platform::sleepSeconds(action.delay);
    if (action.silent) {
        waitForPeerToClose(fd);
    } else if (action.ask) {
        if (auto answer = ostrel::app::askPerson(line)) platform::writeAll(fd, *answer);
    } else if (action.hasAnswer) {
        std::string answer = ostrel::app::fillIn(action.answer, line);
        size_t piece = std::max<size_t>(1, (answer.size() + size_t(action.fragments) - 1) / size_t(action.fragments));
        for (size_t at = 0; at < answer.size(); at += piece) {
            if (at > 0) platform::sleepSeconds(action.fragmentPause);
            platform::writeAll(fd, std::string_view(answer).substr(at, piece));
        }
        platform::writeAll(fd, action.then);
        platform::sleepSeconds(action.hold);
    }
    close(fd);
}

// Binds the socket, replacing a file left behind by an app that is gone. Another live
// app on the same path keeps it; this one then serves nothing.
int listenOn(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    int probe = platform::closeOnExecSocket(AF_UNIX, SOCK_STREAM);
    bool taken = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (taken) return -1;
    unlink(path.c_str());
    int fd = platform::closeOnExecSocket(AF_UNIX, SOCK_STREAM);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    servedSocket = path;
    return fd;
}

// One thread reads the request lines of every open connection, so that a connection that
// sends nothing holds no thread. A line once read is answered by a worker: workers wait for
// requests, and a new one is started whenever none is left waiting, so that starting a
// thread is never on the path of an answer. When none can be started (a process limit), the
// request waits for a worker that is done with its own.
struct Request {
    int fd;
    std::string line;
};
std::mutex requestsGuard;
std::condition_variable requestsReady;
std::deque<Request> requests;
int idleWorkers = 0;
int startingWorkers = 0;  // started, not yet waiting

// False when no thread can be started now (a process limit).
template <typename... Args>
bool tryStartThread(Args&&... args) {
    try {
        std::thread(args...).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void work(bool interactive) {
    {
        std::lock_guard lock(requestsGuard);
        --startingWorkers;
    }
    for (;;) {
        std::unique_lock lock(requestsGuard);
        ++idleWorkers;
        requestsReady.wait(lock, [] { return !requests.empty(); });
        --idleWorkers;
        Request request = std::move(requests.front());
        requests.pop_front();
        lock.unlock();
        answerRequest(request.fd, request.line, interactive);
    }
}

constexpr int kSpareWorkers = 2;

void startSpareWorkers(bool interactive) {
    std::unique_lock lock(requestsGuard);
    int missing = kSpareWorkers + static_cast<int>(requests.size()) - idleWorkers - startingWorkers;
    for (; missing > 0; --missing) {
        ++startingWorkers;
        lock.unlock();
        bool started = tryStartThread(work, interactive);
        lock.lock();
        if (!started) {
            --startingWorkers;
            return;
        }
    }
}

void handOver(int fd, std::string line, bool interactive) {
    {
        std::lock_guard lock(requestsGuard);
        requests.push_back(Request{fd, std::move(line)});
    }
    requestsReady.notify_one();
    startSpareWorkers(interactive);
}

// A connection still sending its request line.
struct Reading {
    int fd;
    std::string line;
};

// Reads what has come; true when the line is complete: up to its first line feed, or all
// until the peer closed.
bool readSome(Reading& reading) {
    char chunk[65536];
    for (;;) {
        ssize_t n = read(reading.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) return true;
        std::string_view got(chunk, size_t(n));
        if (size_t newline = got.find('\n'); newline != std::string_view::npos) {
            reading.line.append(got.substr(0, newline));
            return true;
        }
        reading.line.append(got);
    }
}

void serve(int listener, bool interactive) {
    startSpareWorkers(interactive);
    std::vector<Reading> reading;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(1, pollfd{listener, POLLIN, 0});
        for (const Reading& r : reading) fds.push_back(pollfd{r.fd, POLLIN, 0});
        // Workers that could not be started are tried again now and then.
        bool shortOfWorkers;
        {
            std::lock_guard lock(requestsGuard);
            shortOfWorkers = idleWorkers + startingWorkers < static_cast<int>(requests.size());
        }
        if (shortOfWorkers) startSpareWorkers(interactive);
        if (poll(fds.data(), fds.size(), shortOfWorkers ? 50 : -1) < 0) {
            if (errno != EINTR) platform::sleepSeconds(0.01);
            continue;
        }
        // Newest first, so that removing one leaves the indexes of the rest in place.
        for (size_t i = fds.size() - 1; i >= 1; --i) {
            if (fds[i].revents == 0) continue;
            Reading& r = reading[i - 1];
            if (!readSome(r)) continue;
            int fd = r.fd;
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // the answer is written as it comes
            handOver(fd, std::move(r.line), interactive);
            reading.erase(reading.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }
        if (fds[0].revents & POLLIN) {
            int fd = platform::acceptCloseOnExec(listener);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                reading.push_back(Reading{fd, {}});
            } else if (errno == EMFILE || errno == ENFILE) {
                platform::sleepSeconds(0.01);  // until a served connection ends and gives one back
            }
        }
    }
}

[[noreturn]] void quit() {
    if (!servedSocket.empty()) unlink(servedSocket.c_str());
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    Options options = readOptions(argc, argv);

    // The signals are taken by the main loop only, so every other thread blocks them.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);

    if (!options.scriptPath.empty()) {
        std::string error;
        if (!ostrel::app::loadScript(options.scriptPath, &error)) {
            std::fprintf(stderr, "Ostrel: %s\n", error.c_str());
            return 64;
        }
    }
    if (!options.recordPath.empty()) {
        makeParentFolder(options.recordPath);
        recordFd = open(options.recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (options.interactive) ostrel::app::startInteractive(options.socketPath);

    makeParentFolder(options.socketPath);
    int listener = listenOn(options.socketPath);
    // The main loop keeps the heartbeat and takes the signals, so it never waits for a thread:
    // one that cannot start now is tried again at the next heartbeat.
    bool serving = listener < 0 || tryStartThread(serve, listener, options.interactive);

    makeParentFolder(options.heartbeatPath);
    makeParentFolder(options.quitMarkerPath);
    for (;;) {
        if (!serving) serving = tryStartThread(serve, listener, options.interactive);
        touch(options.heartbeatPath);
        double period = options.heartbeatEvery;
        timespec wait = platform::timespecFromSeconds(period);
        int signal = sigtimedwait(&handled, nullptr, &wait);
        if (signal == SIGUSR1) {
            touch(options.quitMarkerPath);
            quit();
        }
        if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) quit();
    }
}
