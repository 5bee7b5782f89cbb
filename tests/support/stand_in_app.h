#pragma once
// The stand-in app on a private socket, and hook runs against it.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {

std::string standInAppPath();

// Starts the app with an answer script in its own folder and waits until it listens.
struct StandInApp {
    explicit StandInApp(const nlohmann::json& script, std::string socketPath = "");
    ~StandInApp();
    StandInApp(const StandInApp&) = delete;
    StandInApp& operator=(const StandInApp&) = delete;

    void stop();                                   // SIGTERM, and waits for it to end
    std::vector<nlohmann::json> requests() const;  // every request line it received

    TempDir folder;
    std::string socketPath;
    Started process;
    bool running = false;
};

// Starts the app as given; returns when its heartbeat file exists (it then listens).
Started startStandInApp(const std::vector<std::string>& args, const std::string& heartbeatPath);

// Starts the stand-in app as another user (nobody) on dir/agent.sock, with the answer
// script written to dir; returns when it listens. Its pid, or -1 when this host cannot
// (only root can start a process as another user).
pid_t startStandInAppAsOtherUser(const TempDir& dir, const nlohmann::json& script);

// A hook run as the agents make it: arguments, the event on standard input, the socket.
RunOptions hookRun(const std::string& socketPath, const std::string& event, std::vector<std::string> args = {});

// Starts a hook run in the background with its whole event already on standard input;
// collect it with finishProgram(started, "", seconds).
Started startHook(const RunOptions& options);

// Kills a started process when the test leaves early, so that a failed assertion leaves
// no hook waiting behind it.
struct KillOnExit {
    explicit KillOnExit(Started& started) : started(started) {}
    ~KillOnExit();
    Started& started;
};

std::string fixture(const std::string& agent, const std::string& name);

}  // namespace ostrel::test
