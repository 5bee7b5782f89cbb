#include "agent/trace/trace.h"

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::trace {

namespace {

// Everything the trace keeps. The exit handler writes the hook run's line, so this is
// the one value of the trace it must reach.
struct TraceState {
    bool on = false;
    std::string path;
    std::chrono::system_clock::time_point wallStart;
    Clock::time_point start;
    // A hook run.
    std::string agentKind, eventName;
    std::optional<std::string> record;  // its compact text
    std::optional<std::string> answer;
    std::string out, err;
    std::string outcome;
    int status = 0;
    // An MCP session.
    ToolOutcome tool = ToolOutcome::none;
    long requests = 0;
};

TraceState state;

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

double millisecondsSince(Clock::time_point start) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return std::round(ms * 1000) / 1000;
}

// Invalid UTF-8 (an answer is written as received) becomes U+FFFD instead of failing.
std::string lineText(const nlohmann::json& line) {
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A regular file opened for appending, or -1. O_NONBLOCK: a FIFO without a reader fails
// at once instead of waiting for one. A link is followed: where the trace goes is the
// person's choice.
int openTrace(const std::string& path, struct stat& info) {
    int fd = open(path.c_str(), kOpenFlags, 0600);
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The file a path names, through a link: the link stays, its file is rotated.
std::string fileBehind(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Moves the full file aside and opens a new one; the descriptor to write to. Of several
// runs that find it full, the one holding its lock moves it, and only while the path still
// names it; the others append to it where it now lies.
int rotated(int fd, const std::string& path, const struct stat& opened) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fd;
    std::string file = fileBehind(path);
    struct stat now;
    if (stat(file.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) return fd;
    if (rename(file.c_str(), (file + ".1").c_str()) != 0) return fd;
    struct stat info;
    int fresh = openTrace(path, info);
    if (fresh < 0) return fd;
    close(fd);
    return fresh;
}

// A line with one more member whose value is already JSON text, written as it is (an id
// exactly as the client sent it, a record exactly as it went to the app).
std::string withMember(std::string line, std::string_view key, std::string_view jsonText) {
    line.resize(line.size() - 2);  // "}\n"
    line.append(",\"").append(key).append("\":").append(jsonText).append("}\n");
    return line;
}

void append(std::string_view line) {
    if (state.on) appendLine(state.path, line);
}

}  // namespace

std::string_view toolOutcomeWord(ToolOutcome outcome) {
    switch (outcome) {
    case ToolOutcome::none: return "";
    case ToolOutcome::answered: return "answered";
    case ToolOutcome::started: return "started";
    case ToolOutcome::fallback: return "fallback";
    case ToolOutcome::stopped: return "stopped";
    }
    return "";
}

void begin() {
    const char* path = std::getenv("OSTREL_AGENT_TRACE");
    if (!path || !*path) return;
    state.on = true;
    state.path = path;
    state.wallStart = std::chrono::system_clock::now();
    state.start = Clock::now();
}

bool on() { return state.on; }

void hookRun(std::string_view agentKind, std::string_view eventName) {
    if (!state.on) return;
    state.agentKind = agentKind;
    state.eventName = eventName;
}

void hookRecord(const nlohmann::json& record) {
    if (state.on) state.record = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void hookAnswer(std::string_view line) {
    if (state.on) state.answer = std::string(cutText(line, kAnswerLimit));
}

void hookStdout(std::string_view bytes) {
    // Only what the line can show is kept: a decision may hold a whole tool input.
    if (state.on && state.out.size() < kAnswerLimit) state.out += bytes.substr(0, kAnswerLimit + 4 - state.out.size());
}

void hookStderr(std::string_view bytes) {
    if (state.on) state.err += bytes;
}

void hookOutcome(std::string_view outcomeWord, int status) {
    if (!state.on) return;
    state.outcome = outcomeWord;
    state.status = status;
}

void writeHookLine(const std::optional<std::string>& exitOutput) {
    if (!state.on) return;
    if (exitOutput) hookStdout(*exitOutput);
    nlohmann::json line = {
        {"time", isoTime(state.wallStart)},
        {"pid", getpid()},
        {"agentKind", state.agentKind},
        {"event", state.eventName},
        {"stdout", cutText(state.out, kAnswerLimit)},
        {"stderr", state.err},
        {"status", state.status},
        {"ms", millisecondsSince(state.start)},
    };
    if (!state.outcome.empty()) line["outcome"] = state.outcome;
    if (state.answer) line["answer"] = *state.answer;
    append(state.record ? withMember(lineText(line), "record", *state.record) : lineText(line));
}

Clock::time_point requestStart() { return state.on ? Clock::now() : Clock::time_point(); }

void toolOutcome(ToolOutcome outcome) {
    if (state.on) state.tool = outcome;
}

void writeRequestLine(Clock::time_point started, std::string_view method, std::string_view idText,
                      std::optional<std::string_view> tool) {
    if (!state.on) return;
    ++state.requests;
    nlohmann::json line = {
        {"time", isoTime(state.wallStart +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(started - state.start))},
        {"pid", getpid()},
        {"method", method},
        {"ms", millisecondsSince(started)},
    };
    if (tool) {
        line["tool"] = *tool;
        if (state.tool != ToolOutcome::none) line["outcome"] = toolOutcomeWord(state.tool);
    }
    state.tool = ToolOutcome::none;
    // The id goes in as its own text, so that it reads exactly as the client sent it.
    append(withMember(lineText(line), "id", idText));
}

void writeSessionEndLine(std::string_view how) {
    if (!state.on) return;
    nlohmann::json line = {
        {"time", isoTime(std::chrono::system_clock::now())},
        {"pid", getpid()},
        {"end", how},
        {"requests", state.requests},
        {"ms", millisecondsSince(state.start)},
    };
    append(lineText(line));
}

void appendLine(const std::string& path, std::string_view line) {
    struct stat info;
    int fd = openTrace(path, info);
    if (fd < 0) return;
    if (info.st_size > kRotateSize) fd = rotated(fd, path, info);
    // Past a file size limit a write raises SIGXFSZ, which would end the run: ignored for
    // this one write, so that it fails instead.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    rlimit limit{};
    bool limited = getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
    bool ignoring = limited && sigaction(SIGXFSZ, &ignore, &before) == 0;
    // One write: O_APPEND keeps it whole beside other runs' lines. A short one is not
    // continued, since its rest could land behind another run's line.
    [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
    if (ignoring) sigaction(SIGXFSZ, &before, nullptr);
    close(fd);
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    // Calendar arithmetic and plain digits: gmtime_r reads the zone file on first use, and
    // a first snprintf costs a hook run more than the rest of its line.
    using namespace std::chrono;
    auto ms = floor<milliseconds>(time);
    auto day = floor<days>(ms);
    year_month_day date{day};
    hh_mm_ss clock{ms - day};
    std::string text = "0000-00-00T00:00:00.000Z";
    auto digits = [&text](size_t end, long value, int count) {
        for (int i = 0; i < count; ++i, value /= 10) text[end - size_t(i)] = char('0' + value % 10);
    };
    digits(3, int(date.year()), 4);
    digits(6, long(unsigned(date.month())), 2);
    digits(9, long(unsigned(date.day())), 2);
    digits(12, clock.hours().count(), 2);
    digits(15, clock.minutes().count(), 2);
    digits(18, long(clock.seconds().count()), 2);
    digits(22, long(clock.subseconds().count()), 3);
    return text;
}

std::string_view cutText(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // Back over continuation bytes to the start of the character that does not fit.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
    return text.substr(0, end);
}

}  // namespace ostrel::trace
