/*
 * Looks a program up on the PATH and runs it as a child process, with one pipe feeding its input
 * and another collecting its output and errors. The parent reads until the output ends, the caller
 * has seen enough or the time is up; in the last two cases it ends the child itself. Once started,
 * the child is waited for on either way out, so no zombie stays behind.
 */
#include "agent/setup/agent_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/pipe.h"

extern char** environ;

namespace ostrel::setup {

std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // An empty PATH entry means the current folder: "/usr/bin:" tries /usr/bin/name, then
        // ./name.
        std::string candidate = std::string(folder.empty() ? std::string_view(".") : folder) + "/" + name;
        struct stat st;
        // Folders can pass the X_OK check too, hence the test for a regular file.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

namespace {

// Starts the program with `input` as its standard input and `output` as its standard output
// and error, SIGPIPE at its default; false when it cannot be started.
bool spawnProgram(const std::string& path, const std::vector<std::string>& args, int input, int output, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An ignored SIGPIPE would otherwise be inherited through exec.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int spawned = posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return spawned == 0;
}

}  // namespace

ProgramRun runAgentProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                           double seconds, const std::function<bool(const std::string&)>& enough) {
    ProgramRun run;
    int in[2], out[2];
    if (!platform::closeOnExecPipe(in)) return run;
    if (!platform::closeOnExecPipe(out)) {
        close(in[0]), close(in[1]);
        return run;
    }
    pid_t pid = -1;
    const bool spawned = spawnProgram(path, args, in[0], out[1], &pid);
    close(in[0]);
    // While the parent held this write end, reading the output would never reach its end.
    close(out[1]);
    if (!spawned) {
        close(in[1]);
        close(out[0]);
        return run;
    }
    run.started = true;
    platform::writeAll(in[1], input);
    // Without `enough` the program gets its end of input now. With it the input stays open until
    // the wanted output has come, for a program that would quit at the end of its input; -1 marks
    // the pipe as closed.
    if (!enough) close(in[1]), in[1] = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool ended = false;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        int n = poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buf[8192];
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        run.out.append(buf, size_t(got));
        // The test sees everything read so far, since an answer may arrive split over several
        // reads. Stopping here leaves `ended` false, so the status stays -1.
        if (enough && enough(run.out)) break;
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    int status = 0;
    if (!ended) {
        kill(pid, SIGTERM);
        // Up to 50 checks 20 ms apart give the program about a second to go. If one of them reaps
        // it, the next waitpid returns -1, not 0, and SIGKILL is skipped.
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return run;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace ostrel::setup
