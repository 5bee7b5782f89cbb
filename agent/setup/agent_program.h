#pragma once
// Running an agent's own command (`claude mcp ...`, `codex app-server`) for a person at a
// terminal: found on the PATH, its output collected, within a time limit.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::setup {

// The executable file that the shell would run for a name, by the PATH.
std::optional<std::string> findOnPath(const std::string& name);

struct ProgramRun {
    bool started = false;
    int status = -1;  // the exit status; -1 when it was ended or did not end by itself
    std::string out;  // standard output and standard error together
};

// Runs the program with `input` on its standard input. It is ended (SIGTERM, then SIGKILL)
// when `enough` says its output holds what was wanted, or when `seconds` have passed.
ProgramRun runAgentProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                           double seconds, const std::function<bool(const std::string&)>& enough = {});

}  // namespace ostrel::setup
