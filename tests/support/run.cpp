/*
 * Runs a child process over three pipes and collects what it writes. startProgram spawns it and
 * hands back the pid with our pipe ends; finishProgram feeds the input and drains both outputs in
 * one poll loop, so that neither side blocks on a full pipe, then reaps the child. Started is the
 * state they share: a descriptor is set to -1 once closed. A caller of startProgram has to call
 * finishProgram as well, or the child stays unreaped; runProgram does both.
 */
#include "tests/support/run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::test {

namespace {

// Starts from the caller's variables unless clearEnv is set, then applies the overrides. The map
// keeps one entry per name, so an override replaces the inherited value instead of standing beside
// it.
std::vector<std::string> buildEnvironment(const RunOptions& options) {
    std::map<std::string, std::string> env;
    if (!options.clearEnv) {
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // Splits at the first '=' only: "A=b=c" is the name "A" with the value "b=c".
            auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

Started startProgram(const std::string& path, const RunOptions& options) {
    // A child that does not read its input (or closes it) must not end the caller.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other children. One that inherited a write end would
    // hold back the end of file finishProgram waits for. The dup2 actions below give this child
    // plain copies as 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    if (options.nonBlockingStreams)  // the child's ends, which it shares with ours until we close them
        for (int fd : {in[0], out[1], err[1]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // SIG_IGN set above and not die of a broken pipe as usual.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStrings;
    argStrings.push_back(options.argv0 ? *options.argv0 : path);
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // These pointers refer into argStrings, which must neither grow nor go away before the spawn.
    // The same holds for envStrings.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While we held a write end, the child's output would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
    }
    return Started{pid, in[1], out[0], err[0]};
}

RunResult finishProgram(Started& started, const std::string& input, double timeoutSeconds) {
    RunResult result;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    size_t written = 0;
    if (started.inFd >= 0) {
        // A blocking write of a large input could hang while the child itself waits for us to
        // empty its output.
        fcntl(started.inFd, F_SETFL, O_NONBLOCK);
        if (input.empty()) {
            close(started.inFd);
            started.inFd = -1;
        }
    }
    // The loop runs until both outputs reach end of file, not until the child exits: a grandchild
    // that keeps them open prolongs it, up to the deadline.
    while (started.outFd >= 0 || started.errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (started.inFd >= 0) fds[n++] = {started.inFd, POLLOUT, 0};
        if (started.outFd >= 0) fds[n++] = {started.outFd, POLLIN, 0};
        if (started.errFd >= 0) fds[n++] = {started.errFd, POLLIN, 0};
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Output collected so far is kept. The status then normally reads 137, which is 128 + 9
        // for SIGKILL.
        if (left <= 0) {
            kill(started.pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        int ready = poll(fds, n, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // Tests for any event, not just POLLIN, because a hang-up may come alone; the read
            // then returns 0 and closes our end.
            if (!fds[i].revents) continue;
            if (fds[i].fd == started.inFd) {
                ssize_t w = write(started.inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A child that closed its input gives EPIPE. The rest of the input is given up,
                // and its output is still collected.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    close(started.inFd);
                    started.inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == started.outFd ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EAGAIN) {
                close(fds[i].fd);
                (fds[i].fd == started.outFd ? started.outFd : started.errFd) = -1;
            }
        }
    }
    // Closing comes before the wait: a child still reading gets end of file, and one still writing
    // gets a broken pipe instead of blocking on a full one.
    for (int* fd : {&started.inFd, &started.outFd, &started.errFd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runProgram(const std::string& path, const RunOptions& options) {
    Started started = startProgram(path, options);
    return finishProgram(started, options.input, options.timeoutSeconds);
}

std::string agentPath() { return std::string(OSTREL_MACOS_DIR) + "/ostrel-agent"; }
std::string buildDir() { return OSTREL_BUILD_DIR; }
std::string sourceDir() { return OSTREL_SOURCE_DIR; }

}  // namespace ostrel::test
