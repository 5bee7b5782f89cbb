// A complete hook run with an answered permission: the record goes to the stand-in app,
// which answers at once, and the decision is printed. Baseline: /bin/true, started the
// same way with the same event on standard input. Beside them, the exchange alone from
// this process (connect, the record's line, the answer's line), which is what the stand-in
// app and the two wake-ups across processes add to a run. And a Codex permission, whose
// run asks the display for the person's idle time first: with no display, and with a
// live one (a virtual X server of its own).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench/process_timer.h"
#include "tests/support/display.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

using ostrel::bench::Timed;

namespace {

// One exchange with the app as a hook makes it; the microseconds it took, or a negative
// number when the app did not answer with a line.
double exchangeMicroseconds(const std::string& socketPath, const std::string& line) {
    auto start = std::chrono::steady_clock::now();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bool answered = false;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char buf[4096];
        ssize_t n;
        while (!answered && (n = read(fd, buf, sizeof buf)) > 0)
            answered = std::memchr(buf, '\n', size_t(n)) != nullptr;
    }
    if (fd >= 0) close(fd);
    if (!answered) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
    ostrel::test::TempDir dir;
    ostrel::test::writeFile(dir / "script.json", R"({"kinds":{"permission":{"answer":{"decision":"allow"}}}})");
    ostrel::test::RunOptions appOptions;
    appOptions.args = {"--socket",    dir / "agent.sock", "--script",      dir / "script.json",
                       "--heartbeat", dir / "heartbeat",  "--quit-marker", dir / "quit"};
    ostrel::test::Started app = ostrel::test::startProgram(std::string(OSTREL_MACOS_DIR) + "/Ostrel", appOptions);
    struct stat info;
    for (int i = 0; i < 1000 && stat((dir / "heartbeat").c_str(), &info) != 0; ++i) usleep(10000);

    std::string event =
        ostrel::test::readFile(ostrel::test::sourceDir() + "/tests/fixtures/hooks/claude/PermissionRequest--Bash.json");
    Timed hook{"hook run, answered permission", ostrel::test::agentPath(), {}};
    hook.options.input = event;
    hook.options.env = {{"OSTREL_AGENT_SOCKET", dir / "agent.sock"}, {"OSTREL_AGENT_PRINT", std::nullopt}};
    Timed baseline{"/bin/true", "/bin/true", {}};
    baseline.options.input = event;

    ostrel::test::PrivateDisplay display;
    if (display.name.empty()) std::fprintf(stderr, "no virtual X server: the live display is left out\n");
    Timed codex{"Codex permission, no display", ostrel::test::agentPath(), {}};
    codex.options.args = {"--from", "codex"};
    codex.options.input =
        ostrel::test::readFile(ostrel::test::sourceDir() + "/tests/fixtures/hooks/codex/PermissionRequest.json");
    codex.options.env = {
        {"OSTREL_AGENT_SOCKET", dir / "agent.sock"}, {"OSTREL_AGENT_PRINT", std::nullopt}, {"DISPLAY", std::nullopt}};
    Timed codexDisplay = codex;
    codexDisplay.label = "Codex permission, live display";
    codexDisplay.options.env["DISPLAY"] = display.name;
    for (const Timed* run : {&codex, &codexDisplay})
        if (ostrel::test::runProgram(run->program, run->options).out.find("\"behavior\":\"allow\"") ==
            std::string::npos)
            std::fprintf(stderr, "%s: the permission was not answered\n", run->label.c_str());

    ostrel::test::RunResult check = ostrel::test::runProgram(hook.program, hook.options);
    if (check.out.find("\"behavior\":\"allow\"") == std::string::npos)
        std::fprintf(stderr, "the permission was not answered: %s\n", check.out.c_str());

    Timed printed = hook;
    printed.options.env["OSTREL_AGENT_PRINT"] = "";
    std::string record = ostrel::test::runProgram(printed.program, printed.options).out;

    std::vector<Timed> programs = {baseline, hook, codex};
    if (!display.name.empty()) programs.push_back(codexDisplay);
    std::printf("event size: %zu bytes, %d rounds\n", event.size(), rounds);
    auto medians = ostrel::bench::timeProcesses(programs, rounds);
    ostrel::bench::report(programs, medians);

    std::vector<double> exchanges;
    for (int round = -5; round < rounds; ++round) {
        double took = exchangeMicroseconds(dir / "agent.sock", record);
        if (took < 0) std::fprintf(stderr, "the stand-in app did not answer the record\n");
        else if (round >= 0) exchanges.push_back(took);
    }
    if (!exchanges.empty()) {
        std::sort(exchanges.begin(), exchanges.end());
        double median = exchanges[exchanges.size() / 2];
        std::printf("%-44s median %8.0f us   %.2fx /bin/true\n", "the exchange alone, from this process", median,
                    median / medians.microseconds[0]);
    }
    kill(app.pid, SIGTERM);
    ostrel::test::finishProgram(app, "", 10);
}
