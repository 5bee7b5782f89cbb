// Ostrel (stand-in): plays the app's side on this host for the tests, the demo and a person
// at a terminal: it serves the app socket, keeps the heartbeat fresh and writes the quit
// marker on SIGUSR1. Policy: an argument it does not know is a usage error, so that a guess
// never starts an app serving the real home folder. Options, signals and the answer script:
// tools/ostrel-app/README.md.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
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

// One request line: the bytes up to the first line feed, or all until the peer closes.
std::string readRequestLine(int fd) {
    std::string line;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view got(chunk, size_t(n));
        if (size_t newline = got.find('\n'); newline != std::string_view::npos) {
            line.append(got.substr(0, newline));
            break;
        }
        line.append(got);
    }
    return line;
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

void serveConnection(int fd, bool interactive) {
    std::string line = readRequestLine(fd);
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

// Each connection is served by the thread that accepted it. A spare acceptor is always
// waiting, and the spawner thread starts a new one for each connection taken, so that
// starting a thread is never on the path of an answer.
std::counting_semaphore<> connectionsTaken(0);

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

// Tries again until a thread starts: until one ends and makes room, further connections wait
// in the listen queue.
template <typename... Args>
void startThread(Args&&... args) {
    while (!tryStartThread(args...)) platform::sleepSeconds(0.05);
}

void acceptAndServe(int listener, bool interactive) {
    for (;;) {
        int fd = platform::acceptCloseOnExec(listener);
        if (fd >= 0) {
            connectionsTaken.release();
            serveConnection(fd, interactive);
            return;
        }
        if (errno == EMFILE || errno == ENFILE) platform::sleepSeconds(0.01);
        else if (errno != EINTR && errno != ECONNABORTED) return;
    }
}

void spawnAcceptors(int listener, bool interactive) {
    constexpr int kSpareAcceptors = 2;
    for (int i = 0; i < kSpareAcceptors; ++i) startThread(acceptAndServe, listener, interactive);
    for (;;) {
        connectionsTaken.acquire();
        startThread(acceptAndServe, listener, interactive);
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
    bool serving = listener < 0 || tryStartThread(spawnAcceptors, listener, options.interactive);

    makeParentFolder(options.heartbeatPath);
    makeParentFolder(options.quitMarkerPath);
    for (;;) {
        if (!serving) serving = tryStartThread(spawnAcceptors, listener, options.interactive);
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
