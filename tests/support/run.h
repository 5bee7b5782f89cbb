#pragma once
// Runs a program as its callers do: arguments, an environment, bytes on standard input,
// and both output streams collected.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

struct RunOptions {
    std::vector<std::string> args;                          // after the program path
    std::optional<std::string> argv0;                       // replaces the program path as argv[0]
    std::map<std::string, std::optional<std::string>> env;  // set (value) or remove (nullopt)
    bool clearEnv = false;                                  // start from an empty environment
    std::string input;                                      // written to standard input, then closed
    std::string cwd;                                        // working folder; empty keeps the caller's
    double timeoutSeconds = 60;                             // the child is killed after this
    bool nonBlockingStreams = false;                        // handed over set not to block
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool timedOut = false;
};

RunResult runProgram(const std::string& path, const RunOptions& options = {});

// A started child whose output is collected until it ends.
struct Started {
    int pid = -1;
    int inFd = -1, outFd = -1, errFd = -1;
};
Started startProgram(const std::string& path, const RunOptions& options);
RunResult finishProgram(Started& started, const std::string& input, double timeoutSeconds);

// Paths of what the build produced.
std::string agentPath();
std::string buildDir();
std::string sourceDir();

}  // namespace ostrel::test
