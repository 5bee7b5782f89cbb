// A session answering 10,000 tools/list requests: time per request and peak memory,
// against the same session answering 10,000 pings, measured alternately in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

constexpr int kRequests = 10000;
// Odd, so that the median is a real middle sample: index 3 of 7.
constexpr int kRounds = 7;

struct Measured {
    double seconds = 0;
    long peakKilobytes = 0;
};

// One session: standard input from the file, answers to /dev/null.
Measured runSession(const std::string& inputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With a file as standard input the session meets the end of its input by itself, and no
    // writer in this process can slow it down.
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = ostrel::test::agentPath();
    std::string mcp = "--mcp";
    char* argv[] = {program.data(), mcp.data(), nullptr};
    std::vector<std::string> envStrings = {"OSTREL_AGENT_SOCKET=/nonexistent/agent.sock", "PATH=/usr/bin:/bin"};
    // These pointers refer into envStrings, which must stay alive and unchanged until the spawn.
    // The child gets these two variables and nothing of this process's environment.
    std::vector<char*> envp;
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The clock starts before the spawn and stops after the wait, so process start and exit are
    // included. Spread over 10,000 requests, 1 ms of start-up adds 0.1 us to each.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // Repeats when a signal interrupts the wait. wait4 gives the usage of this one child, where
    // getrusage for children would give the largest peak of all those waited for.
    while (wait4(pid, &status, 0, &usage) < 0) {}
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKilobytes = usage.ru_maxrss;
    return m;
}

// Builds one request per line with ids from 1 to kRequests. The method name is pasted in
// unescaped, so it must need no JSON escaping.
std::string requests(const char* method) {
    std::string text;
    for (int id = 1; id <= kRequests; ++id)
        text += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"}\n";
    return text;
}

}  // namespace

int main() {
    ostrel::test::TempDir dir;
    ostrel::test::writeFile(dir / "list.jsonl", requests("tools/list"));
    ostrel::test::writeFile(dir / "ping.jsonl", requests("ping"));
    std::vector<double> list, ping;
    long listPeak = 0, pingPeak = 0;
    runSession(dir / "list.jsonl");  // warm-up
    for (int round = 0; round < kRounds; ++round) {
        Measured p = runSession(dir / "ping.jsonl");
        Measured l = runSession(dir / "list.jsonl");
        ping.push_back(p.seconds);
        list.push_back(l.seconds);
        // Times are reduced to a median, but memory keeps the worst round.
        pingPeak = std::max(pingPeak, p.peakKilobytes);
        listPeak = std::max(listPeak, l.peakKilobytes);
    }
    // Takes its vector by value, so the sort leaves the caller's samples in order.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Seconds per session become microseconds per request: 0.05 s / 10,000 * 1e6 is 5 us.
    double listPer = median(list) / kRequests * 1e6, pingPer = median(ping) / kRequests * 1e6;
    std::printf("session of %d pings (baseline): %.2f us per request, peak memory %ld KiB\n", kRequests, pingPer,
                pingPeak);
    std::printf("session of %d tools/list: %.2f us per request (%.2fx the ping session), peak memory %ld KiB\n",
                kRequests, listPer, listPer / pingPer, listPeak);
    return 0;
}
