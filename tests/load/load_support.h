#pragma once
// What the load and fault tests share: many hook runs at once with a bound on each, an MCP
// session driven line by line while it runs, and the resident memory of a child.

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run.h"

namespace ostrel::test {

// One hook run of a crowd, as it ended.
struct HookOutcome {
    RunResult result;
    double seconds = 0;  // from its start to its end
    bool hung = false;   // still running at the bound, so it was killed
};

// Starts every run at once (each with its event already on standard input) and collects
// them all; a run still going `boundSeconds` after its start is killed and marked hung.
std::vector<HookOutcome> runHooksTogether(const std::vector<RunOptions>& runs, double boundSeconds);

// Resident memory of a process in KiB, from /proc/<pid>/status; -1 when it cannot be read.
long residentKiB(int pid);

// Waits until `ready` holds or `seconds` pass; returns whether it held.
template <typename Ready>
bool waitUntil(Ready ready, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct timespec pause {
            0, 20'000'000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

// A running `ostrel-agent --mcp`: lines are written and answer lines read while it runs,
// so that the test can change the app between requests. Killed and reaped when it goes.
class McpSession {
public:
    explicit McpSession(std::map<std::string, std::optional<std::string>> env);
    ~McpSession();
    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;

    // Writes `lines` (each gets a line feed) and reads until `answers` more answer lines
    // have come, or `seconds` pass. Returns the answer lines read, as text without the
    // line feed; stops early when the server closes its output.
    std::vector<std::string> exchange(const std::vector<std::string>& lines, size_t answers, double seconds);

    // Closes standard input and waits (at most `seconds`) for the end; returns the exit
    // status (128 + signal, -1 when it had to be killed). `rest` gets output after the end.
    int finish(double seconds, std::string* rest = nullptr);

    int pid() const { return started_.pid; }
    const std::string& errors() const { return err_; }

private:
    bool pump(const std::string& pending, size_t& written, int waitMs);
    Started started_;
    std::string out_, err_;
    bool ended_ = false;
};

}  // namespace ostrel::test
