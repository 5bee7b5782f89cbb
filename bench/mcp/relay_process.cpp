// A whole MCP relay of a 6 MiB tool result, process against process: ostrel-agent --mcp
// answering one tools/call, against a minimal relay that only moves the bytes (read the
// request line, the same socket exchange, large writes of the app's bytes), both served
// by the same app socket in this process and measured alternately in the same run.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "bench/mcp/tool_result.h"
#include "bench/process_timer.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// The app: every tool call gets the screenshot, the end-of-session notice a short result.
void serve(int listener, const std::string& answer, std::atomic<bool>& stop) {
    const std::string ended = R"({"content":[]})"
                              "\n";
    while (!stop) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char chunk[4096];
        while (request.find('\n') == std::string::npos) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            request.append(chunk, size_t(n));
        }
        writeAll(fd, request.find(R"("__end")") != std::string::npos ? ended : answer);
        close(fd);
    }
}

int listenOn(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        std::perror("app socket");
        std::exit(1);
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    ostrel::test::TempDir dir;
    const std::string socket = dir / "agent.sock";
    const std::string result = ostrel::bench::screenshotResult();
    int listener = listenOn(socket);
    std::atomic<bool> stop = false;
    std::thread app(serve, listener, result + "\n", std::ref(stop));

    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"screenshot","arguments":{}}})"
        "\n";
    ostrel::bench::Timed minimal{"minimal relay", ostrel::test::buildDir() + "/bench/mcp/bench_minimal_relay", {}};
    ostrel::bench::Timed agent{"ostrel-agent --mcp", ostrel::test::agentPath(), {}};
    agent.options.args = {"--mcp"};
    for (auto* timed : {&minimal, &agent}) {
        timed->options.input = call;
        timed->options.env = {{"OSTREL_AGENT_SOCKET", socket}, {"CLAUDE_CODE_HOST_SESSION_ID", std::nullopt}};
    }

    // Both carry the app's bytes unchanged.
    if (ostrel::test::runProgram(minimal.program, minimal.options).out != result + "\n" ||
        ostrel::test::runProgram(agent.program, agent.options).out !=
            R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}\n") {
        std::fprintf(stderr, "a relay changed the tool result\n");
        return 1;
    }
    std::vector<ostrel::bench::Timed> programs = {minimal, agent};
    auto medians = ostrel::bench::timeProcesses(programs, rounds);
    std::printf("relay of a %zu-byte tool result, %d rounds\n", result.size(), rounds);
    ostrel::bench::report(programs, medians);
    std::printf("ostrel-agent: %.2fx the minimal relay (bar 1.5x)\n",
                medians.microseconds[1] / medians.microseconds[0]);

    stop = true;
    shutdown(listener, SHUT_RDWR);
    close(listener);
    // A last connection wakes accept if shutdown did not.
    int wake = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(wake);
    app.join();
    return 0;
}
