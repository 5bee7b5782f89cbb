#include "watchdog/log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::watchdog {

namespace {

void writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void replaceFile(const std::string& path, const std::string& contents) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, contents);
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
    int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        // Not there yet (or not writable as it is): the line becomes the whole file.
        replaceFile(logPath, line);
        return;
    }
    writeAll(fd, line);
    close(fd);
}

void logLine(const std::string& logPath, const std::string& message, Moment now) {
    std::string line = isoTimestamp(now) + " " + message;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    writeLogFileLine(logPath, line + "\n");
}

}  // namespace ostrel::watchdog
