// A 6 MiB tool result through a persistent session, the way an agent uses the server: one
// ostrel-agent --mcp process answering tools/call after tools/call, timed call by call and
// read with large raw reads, against a persistent minimal relay process fed by the same
// app socket, alternately in the same run. Two floors show what the harness itself costs:
// the same reader on a pipe that a thread fills with the bytes, and a memcpy of them.
// Then the peak memory of a session that relays 20 such results.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/mcp/app_server.h"
#include "bench/mcp/tool_result.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadSize = 1 << 20;

// Reads one line (up to its line feed) from fd into `into` with 1 MiB reads; false at the end.
// Every pipe the harness reads holds 1 MiB, so that neither relay waits on a small one.
bool readLine(int fd, std::string& into) {
    into.clear();
    size_t used = 0;
    for (;;) {
        if (into.size() < used + kReadSize) into.resize(used + kReadSize);
        ssize_t n = read(fd, into.data() + used, kReadSize);
        if (n <= 0) return false;
        const char* newline = static_cast<const char*>(std::memchr(into.data() + used, '\n', size_t(n)));
        used += size_t(n);
        if (newline) {
            into.resize(used);
            return true;
        }
    }
}

struct Session {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Session start(const std::string& program, const std::vector<std::string>& args, const std::string& socket) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) std::exit(1);
    fcntl(fromChild[0], F_SETPIPE_SZ, int(kReadSize));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = {"OSTREL_AGENT_SOCKET=" + socket, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    Session s;
    if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    s.in = toChild[1];
    s.out = fromChild[0];
    return s;
}

// The peak memory of a running session in KiB, from the kernel's high-water mark of its
// own address space. (The child's ru_maxrss would not do: posix_spawn starts the child in
// this process's memory, whose size the kernel then counts as the child's.)
long peakKiB(const Session& s) {
    FILE* status = std::fopen(("/proc/" + std::to_string(s.pid) + "/status").c_str(), "r");
    if (!status) return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

// Closes the session's input and waits for it.
void finish(Session& s) {
    close(s.in);
    std::string rest;
    while (readLine(s.out, rest)) {}
    close(s.out);
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0) {}
}

const std::string kCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"screenshot","arguments":{}}})"
    "\n";

// One call: the request written, the whole answer line read; microseconds.
double timeCall(Session& s, std::string& answer) {
    auto begin = Clock::now();
    if (write(s.in, kCall.data(), kCall.size()) != ssize_t(kCall.size())) std::exit(1);
    if (!readLine(s.out, answer)) {
        std::fprintf(stderr, "a session ended early\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// The reader alone: the same 1 MiB reads of the same bytes from a pipe a thread fills.
double timePipe(const std::string& bytes, std::string& answer) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    fcntl(fds[0], F_SETPIPE_SZ, int(kReadSize));
    auto begin = Clock::now();
    std::thread writer([&] {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = write(fds[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(size_t(n));
        }
    });
    readLine(fds[0], answer);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    writer.join();
    close(fds[0]);
    close(fds[1]);
    return us;
}

double timeMemcpy(const std::string& bytes, std::string& copy) {
    copy.resize(bytes.size());
    auto begin = Clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    asm volatile("" : : "r"(copy.data()) : "memory");
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
    signal(SIGPIPE, SIG_IGN);
    ostrel::test::TempDir dir;
    const std::string socket = dir / "agent.sock";
    const std::string result = ostrel::bench::screenshotResult();
    ostrel::bench::AppServer app(socket, result + "\n");
    const std::string minimalProgram = ostrel::test::buildDir() + "/bench/mcp/bench_minimal_relay";
    const std::string expectedAgent = R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}\n";

    Session minimal = start(minimalProgram, {}, socket);
    Session agent = start(ostrel::test::agentPath(), {"--mcp"}, socket);
    std::string answer, copy;
    // Warm-up, and both carry the app's bytes unchanged.
    for (int i = 0; i < 3; ++i) {
        timeCall(minimal, answer);
        if (answer != result + "\n") return std::fprintf(stderr, "the minimal relay changed the result\n"), 1;
        timeCall(agent, answer);
        if (answer != expectedAgent) return std::fprintf(stderr, "ostrel-agent changed the result\n"), 1;
        timePipe(expectedAgent, answer);
    }
    std::vector<double> minimalUs, agentUs, pipeUs, memcpyUs;
    for (int round = 0; round < rounds; ++round) {
        minimalUs.push_back(timeCall(minimal, answer));
        agentUs.push_back(timeCall(agent, answer));
        pipeUs.push_back(timePipe(expectedAgent, answer));
        memcpyUs.push_back(timeMemcpy(expectedAgent, copy));
    }
    finish(minimal);
    finish(agent);

    // A fresh session of 20 calls, for its peak memory.
    Session twenty = start(ostrel::test::agentPath(), {"--mcp"}, socket);
    for (int i = 0; i < 20; ++i) timeCall(twenty, answer);
    const long peak = peakKiB(twenty);
    finish(twenty);

    const double m = median(minimalUs), a = median(agentUs), p = median(pipeUs), c = median(memcpyUs);
    std::printf("persistent session, %zu-byte tool result, %d calls each (medians)\n", result.size(), rounds);
    std::printf("  memcpy of the answer:            %8.0f us\n", c);
    std::printf("  harness reader on a pipe:        %8.0f us  (%.2fx memcpy)\n", p, p / c);
    std::printf("  minimal relay process:           %8.0f us  (%.2fx the pipe reader)\n", m, m / p);
    std::printf("  ostrel-agent --mcp:              %8.0f us  (%.2fx memcpy)\n", a, a / c);
    std::printf("ostrel-agent: %.2fx the minimal relay per call (bar 1.2x)\n", a / m);
    std::printf("peak memory of a session of 20 calls: %ld KiB, %.2fx one result (bar 3x)\n", peak,
                double(peak) * 1024 / double(result.size()));
    return 0;
}
