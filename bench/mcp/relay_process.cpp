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

#include "bench/mcp/app_server.h"
#include "bench/mcp/tool_result.h"
#include "bench/process_timer.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"


int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    ostrel::test::TempDir dir;
    const std::string socket = dir / "agent.sock";
    const std::string result = ostrel::bench::screenshotResult();
    ostrel::bench::AppServer app(socket, result + "\n");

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

    return 0;
}
