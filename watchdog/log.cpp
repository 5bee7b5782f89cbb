#include "watchdog/log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"

namespace ostrel::watchdog {

namespace {

// Standard output may be a pipe whose reader has gone (SIGPIPE is ignored, so the write
// fails) or one whose reader has stopped reading, such as a frozen app. The watchdog must go
// on either way, so a line goes out only as far as the output takes it without waiting.
// Pieces of at most PIPE_BUF bytes are never split by a pipe that reports room.
void printLine(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        int ready = poll(&out, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(out.revents & POLLOUT)) return;
        ssize_t n = write(STDOUT_FILENO, line.data() + done, std::min(line.size() - done, size_t(PIPE_BUF)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The log path may name a FIFO: without O_NONBLOCK, opening one that nobody reads would
// wait for a reader for ever, and writing to one whose reader has stopped would wait too.
// On a regular file the flag changes nothing.
constexpr int kLogOpenFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;

void replaceFile(const std::string& path, const std::string& contents) {
    int fd = open(path.c_str(), kLogOpenFlags | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    platform::writeAll(fd, contents, platform::WhenFull::GiveUp);
    close(fd);
}

}  // namespace

std::string isoTimestamp(Moment moment) {
    time_t seconds = static_cast<time_t>(std::floor(moment));
    tm utc{};
    gmtime_r(&seconds, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

void writeLogFileLine(const std::string& logPath, const std::string& line) {
    struct stat info {};
    if (stat(logPath.c_str(), &info) == 0 && info.st_size > kLogSizeLimit) {
        replaceFile(logPath, line);
        return;
    }
    int fd = open(logPath.c_str(), kLogOpenFlags | O_APPEND);
    if (fd < 0) {
        // Not there yet (or not writable as it is): the line becomes the whole file.
        replaceFile(logPath, line);
        return;
    }
    platform::writeAll(fd, line, platform::WhenFull::GiveUp);
    close(fd);
}

void logLine(const std::string& logPath, const std::string& message, Moment now) {
    std::string line = isoTimestamp(now) + " " + message + "\n";
    printLine(line);
    writeLogFileLine(logPath, line);
}

}  // namespace ostrel::watchdog
