#include "tests/mcp/mcp_support.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel::test {

RunResult runMcpSession(const std::vector<std::string>& lines, Environment env, const std::string& program) {
    RunOptions options;
    options.args = {"--mcp"};
    options.env = std::move(env);
    for (const std::string& line : lines) options.input += line + "\n";
    options.timeoutSeconds = 60;
    return runProgram(program, options);
}

RunResult runMcpSessionReadLate(const std::string& input, Environment env) {
    RunOptions options;
    options.args = {"--mcp"};
    options.env = std::move(env);
    options.nonBlockingStreams = true;
    Started server = startProgram(agentPath(), options);
    // One write must take the whole input while no answer is being read, so keep it small enough
    // for the pipe: a server held up on its output would stop reading.
    EXPECT_EQ(write(server.inFd, input.data(), input.size()), ssize_t(input.size()));
    close(server.inFd);
    server.inFd = -1;
    usleep(300000);
    return finishProgram(server, "", 30);
}

std::vector<nlohmann::json> answerLines(const std::string& out) {
    std::vector<nlohmann::json> answers;
    // A missing last line feed is reported, yet the unfinished line is still parsed below. A line
    // that isn't JSON makes parse throw, which fails the test.
    EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
    return answers;
}

std::string standInAppPath() { return std::string(OSTREL_MACOS_DIR) + "/Ostrel"; }

StandInApp::StandInApp(const std::string& socket, const std::string& folder, const nlohmann::json& script,
                       Environment env, const std::string& program) {
    recordPath = folder + "/record.jsonl";
    // This file's appearance is the start signal, so the folder must not hold one from an earlier
    // app.
    const std::string heartbeat = folder + "/heartbeat";
    RunOptions options;
    options.args = {"--socket",    socket,    "--record",      recordPath,
                    "--heartbeat", heartbeat, "--quit-marker", folder + "/quit-marker"};
    if (!script.is_null()) {
        writeFile(folder + "/script.json", script.dump());
        options.args.insert(options.args.end(), {"--script", folder + "/script.json"});
    }
    options.env = std::move(env);
    process = startProgram(program, options);
    // The app listens before it first touches its heartbeat.
    for (int i = 0; i < 1000 && !std::filesystem::exists(heartbeat); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(heartbeat)) << "the stand-in app did not start";
}

StandInApp::~StandInApp() {
    // SIGKILL can't be caught, so even an app silent by script ends here.
    kill(process.pid, SIGKILL);
    finishProgram(process, "", 10);
}

std::vector<nlohmann::json> StandInApp::record() const {
    std::vector<nlohmann::json> requests;
    // No file yet counts as no requests, which lets tests poll this.
    if (!std::filesystem::exists(recordPath)) return requests;
    std::istringstream lines(readFile(recordPath));
    for (std::string line; std::getline(lines, line);) requests.push_back(nlohmann::json::parse(line));
    return requests;
}

std::string schemaProblems(const std::string& answerLines) {
    const std::string client = sourceDir() + "/tests/mcp-client";
    RunOptions options;
    options.args = {client + "/validate-lines.mjs", client + "/schema-2025-06-18.json"};
    options.input = answerLines;
    RunResult r = runProgram(OSTREL_NODE, options);
    if (r.status == 0) return "";
    return "validator status " + std::to_string(r.status) + " (node_modules from npm ci in " + client + "?): " + r.out +
           r.err;
}

}  // namespace ostrel::test
