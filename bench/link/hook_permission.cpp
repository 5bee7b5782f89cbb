// A complete hook run with an answered permission: the record goes to the stand-in app,
// which answers at once, and the decision is printed. Baseline: /bin/true, started the
// same way with the same event on standard input.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/process_timer.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

using ostrel::bench::Timed;

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
    ostrel::test::TempDir dir;
    ostrel::test::writeFile(dir / "script.json", R"({"kinds":{"permission":{"answer":{"decision":"allow"}}}})");
    ostrel::test::RunOptions appOptions;
    appOptions.args = {"--socket", dir / "agent.sock", "--script", dir / "script.json", "--heartbeat",
                       dir / "heartbeat", "--quit-marker", dir / "quit"};
    ostrel::test::Started app = ostrel::test::startProgram(std::string(OSTREL_MACOS_DIR) + "/Ostrel", appOptions);
    struct stat info;
    for (int i = 0; i < 1000 && stat((dir / "heartbeat").c_str(), &info) != 0; ++i) usleep(10000);

    std::string event = ostrel::test::readFile(ostrel::test::sourceDir() +
                                               "/tests/fixtures/hooks/claude/PermissionRequest--Bash.json");
    Timed hook{"hook run, answered permission", ostrel::test::agentPath(), {}};
    hook.options.input = event;
    hook.options.env = {{"OSTREL_AGENT_SOCKET", dir / "agent.sock"}, {"OSTREL_AGENT_PRINT", std::nullopt}};
    Timed baseline{"/bin/true", "/bin/true", {}};
    baseline.options.input = event;

    ostrel::test::RunResult check = ostrel::test::runProgram(hook.program, hook.options);
    if (check.out.find("\"behavior\":\"allow\"") == std::string::npos)
        std::fprintf(stderr, "the permission was not answered: %s\n", check.out.c_str());

    std::vector<Timed> programs = {baseline, hook};
    std::printf("event size: %zu bytes, %d rounds\n", event.size(), rounds);
    ostrel::bench::report(programs, ostrel::bench::timeProcesses(programs, rounds));
    kill(app.pid, SIGTERM);
    ostrel::test::finishProgram(app, "", 10);
}
