#include "tests/support/stand_in_app.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ostrel::test {

std::string standInAppPath() { return std::string(OSTREL_MACOS_DIR) + "/Ostrel"; }

Started startStandInApp(const std::vector<std::string>& args, const std::string& heartbeatPath) {
    RunOptions options;
    options.args = args;
    Started started = startProgram(standInAppPath(), options);
    struct stat info;
    // Looks every 10 ms, at most 1000 times, so about ten seconds, and then returns either way.
    for (int i = 0; i < 1000 && stat(heartbeatPath.c_str(), &info) != 0; ++i) usleep(10000);
    return started;
}

// The default path uses `folder`, which works because the struct declares `folder` before
// `socketPath` and members are initialized in that order.
StandInApp::StandInApp(const nlohmann::json& script, std::string path)
    : socketPath(path.empty() ? folder / "agent.sock" : std::move(path)) {
    writeFile(folder / "script.json", script.dump());
    process = startStandInApp(
        {"--socket", socketPath, "--script", folder / "script.json", "--record", folder / "requests.jsonl",
         "--heartbeat", folder / "heartbeat", "--quit-marker", folder / "quit", "--heartbeat-every", "1"},
        folder / "heartbeat");
    running = true;
}

StandInApp::~StandInApp() { stop(); }

// The flag lets a test stop the app early and the destructor call this again without signalling a
// pid already reaped. An app that outlasts SIGTERM by ten seconds with its output open is killed
// by finishProgram.
void StandInApp::stop() {
    if (!running) return;
    running = false;
    kill(process.pid, SIGTERM);
    finishProgram(process, "", 10);
}

std::vector<nlohmann::json> StandInApp::requests() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(folder / "requests.jsonl");
    // Parsing without exceptions turns a malformed line into a discarded value. A missing record
    // file gives an empty list.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

RunOptions hookRun(const std::string& socketPath, const std::string& event, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.input = event;
    // Removes what the tester's own environment may hold; a test that wants a display sets DISPLAY
    // on the returned options.
    options.env = {
        {"OSTREL_AGENT_SOCKET", socketPath}, {"OSTREL_AGENT_PRINT", std::nullopt}, {"DISPLAY", std::nullopt}};
    options.timeoutSeconds = 60;
    return options;
}

Started startHook(const RunOptions& options) {
    Started started = startProgram(agentPath(), options);
    // An event is far smaller than a pipe's buffer.
    if (write(started.inFd, options.input.data(), options.input.size()) != ssize_t(options.input.size()))
        throw std::runtime_error("cannot write the event");
    // The hook sees the end of its event, and -1 tells finishProgram there is no input left to
    // handle.
    close(started.inFd);
    started.inFd = -1;
    return started;
}

KillOnExit::~KillOnExit() {
    // Works because `started` is a reference: it shows the -1 values finishProgram stored, so the
    // Started must outlive this guard.
    if (started.outFd < 0 && started.errFd < 0) return;  // finishProgram collected it
    kill(started.pid, SIGKILL);
    finishProgram(started, "", 10);
}

std::string fixture(const std::string& agent, const std::string& name) {
    return readFile(sourceDir() + "/tests/fixtures/hooks/" + agent + "/" + name + ".json");
}

pid_t startStandInAppAsOtherUser(const TempDir& dir, const nlohmann::json& script) {
    if (geteuid() != 0) return -1;
    // The other user has to create the socket and the heartbeat file in here.
    chmod(dir.path.c_str(), 0777);
    writeFile(dir / "script.json", script.dump());
    chmod((dir / "script.json").c_str(), 0644);
    pid_t app = fork();
    if (app == 0) {
        // The group goes first, since after setuid the process may no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        std::string program = standInAppPath();
        std::vector<std::string> args = {program,           "--socket",          dir / "agent.sock",
                                         "--script",        dir / "script.json", "--heartbeat",
                                         dir / "heartbeat", "--quit-marker",     dir / "quit"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Leaves without running the exit handlers or flushing the buffers copied from the test
        // process.
        _exit(1);
    }
    struct stat info;
    for (int i = 0; i < 1000 && stat((dir / "heartbeat").c_str(), &info) != 0; ++i) usleep(10000);
    return app;
}

}  // namespace ostrel::test
