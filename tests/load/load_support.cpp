/*
 * Starts agent processes for tests, feeds them through pipes and gathers what they print, either
 * as a crowd of runs with one input each or as one session that stays open. Both paths use
 * non-blocking output pipes emptied by drain, and a descriptor of -1 means closed throughout. The
 * crowd loop alternates between polling the pipes and checking for ended processes. The session
 * keeps unread output between exchange calls, so finish has to come last: it closes the input and
 * reaps the process.
 */
#include "tests/load/load_support.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the descriptor by reference and leaves -1 in it, so a second call does nothing and cannot
// close a number that has since been reused.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void makeNonBlocking(int fd) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; closes the descriptor at its end.
void drain(int& fd, std::string& into) {
    // The descriptor must be non-blocking: the loop reads until EAGAIN, which leaves it open for a
    // later call. End of file or any other error closes it.
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        closeFd(fd);
        return;
    }
}

// An exit code stays as it is, while death by a signal is shifted past 128: SIGKILL, signal 9,
// gives 137.
int statusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

struct Running {
    Started started;
    Clock::time_point start;
    // Once set, the pid may belong to another process, so it must not be signalled or waited for
    // again.
    bool reaped = false;
};

}  // namespace

std::vector<HookOutcome> runHooksTogether(const std::vector<RunOptions>& runs, double boundSeconds) {
    std::vector<Running> running;
    std::vector<HookOutcome> outcomes(runs.size());
    running.reserve(runs.size());
    // Whatever happens, no run outlives this call.
    struct Reaper {
        // A reference to the vector, so the runs added after this guard is built are covered too.
        std::vector<Running>& all;
        ~Reaper() {
            for (Running& r : all) {
                closeFd(r.started.inFd);
                closeFd(r.started.outFd);
                closeFd(r.started.errFd);
                if (r.reaped) continue;
                kill(r.started.pid, SIGKILL);
                int status = 0;
                while (waitpid(r.started.pid, &status, 0) < 0 && errno == EINTR) {}
            }
        }
    } reaper{running};

    for (const RunOptions& options : runs) {
        running.push_back({startProgram(agentPath(), options), Clock::now()});
        Started& s = running.back().started;
        // An event is far smaller than a pipe's buffer, so this never blocks for long.
        size_t written = 0;
        while (written < options.input.size()) {
            ssize_t n = write(s.inFd, options.input.data() + written, options.input.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += size_t(n);
        }
        // Closing the input marks the end of the event for the child.
        closeFd(s.inFd);
        makeNonBlocking(s.outFd);
        makeNonBlocking(s.errFd);
    }

    size_t left = running.size();
    std::vector<pollfd> fds;
    // Kept parallel to fds: entry k tells whose output fds[k] carries.
    std::vector<std::pair<size_t, bool>> owners;  // run index, standard output or error
    while (left > 0) {
        fds.clear();
        owners.clear();
        for (size_t i = 0; i < running.size(); ++i) {
            if (running[i].started.outFd >= 0) {
                fds.push_back({running[i].started.outFd, POLLIN, 0});
                owners.push_back({i, true});
            }
            if (running[i].started.errFd >= 0) {
                fds.push_back({running[i].started.errFd, POLLIN, 0});
                owners.push_back({i, false});
            }
        }
        // The 50 ms limit keeps the checks for exit and bound going while all runs are quiet. With
        // every pipe closed but a child still alive, the sleep prevents a busy loop.
        if (!fds.empty()) poll(fds.data(), fds.size(), 50);
        else usleep(10000);
        for (size_t k = 0; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            auto [i, isOut] = owners[k];
            Started& s = running[i].started;
            drain(isOut ? s.outFd : s.errFd, isOut ? outcomes[i].result.out : outcomes[i].result.err);
        }
        for (size_t i = 0; i < running.size(); ++i) {
            Running& r = running[i];
            if (r.reaped) continue;
            int status = 0;
            pid_t done = waitpid(r.started.pid, &status, WNOHANG);
            // The exit check comes first, so a run that ended just before the bound was noticed is
            // not marked hung.
            if (done != r.started.pid && secondsSince(r.start) > boundSeconds) {
                outcomes[i].hung = true;
                kill(r.started.pid, SIGKILL);
                // The blocking wait sets done to the pid, so a killed run falls through to the
                // collection below and keeps its partial output, with status 137.
                while ((done = waitpid(r.started.pid, &status, 0)) < 0 && errno == EINTR) {}
            }
            if (done != r.started.pid) continue;
            // What it wrote before it ended is still in the pipes.
            if (r.started.outFd >= 0) drain(r.started.outFd, outcomes[i].result.out);
            if (r.started.errFd >= 0) drain(r.started.errFd, outcomes[i].result.err);
            outcomes[i].result.status = statusOf(status);
            outcomes[i].seconds = secondsSince(r.start);
            r.reaped = true;
            --left;
        }
    }
    return outcomes;
}

long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The prefix is six characters long; stol skips the blanks after it and stops at the unit,
        // so "VmRSS:  5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

McpSession::McpSession(std::map<std::string, std::optional<std::string>> env) {
    RunOptions options;
    options.args = {"--mcp"};
    options.env = std::move(env);
    started_ = startProgram(agentPath(), options);
    // A blocking write could stall on a full pipe while the server itself waits for its output to
    // be read.
    makeNonBlocking(started_.inFd);
    makeNonBlocking(started_.outFd);
    makeNonBlocking(started_.errFd);
}

McpSession::~McpSession() {
    closeFd(started_.inFd);
    closeFd(started_.outFd);
    closeFd(started_.errFd);
    if (ended_) return;
    kill(started_.pid, SIGKILL);
    int status = 0;
    while (waitpid(started_.pid, &status, 0) < 0 && errno == EINTR) {}
}

// One round of writing and reading; false once the server's output has closed.
bool McpSession::pump(const std::string& pending, size_t& written, int waitMs) {
    pollfd fds[3];
    int n = 0;
    // Input is polled only while text is pending; an idle pipe is nearly always writable and would
    // make poll return at once.
    bool writing = started_.inFd >= 0 && written < pending.size();
    if (writing) fds[n++] = {started_.inFd, POLLOUT, 0};
    if (started_.outFd >= 0) fds[n++] = {started_.outFd, POLLIN, 0};
    if (started_.errFd >= 0) fds[n++] = {started_.errFd, POLLIN, 0};
    if (n == 0) return false;
    poll(fds, nfds_t(n), waitMs);
    for (int k = 0; k < n; ++k) {
        if (!fds[k].revents) continue;
        if (fds[k].fd == started_.inFd) {
            ssize_t w = write(started_.inFd, pending.data() + written, pending.size() - written);
            // A short write moves the offset on and the next round sends the rest.
            if (w > 0) written += size_t(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR) closeFd(started_.inFd);
        } else if (fds[k].fd == started_.outFd) {
            drain(started_.outFd, out_);
        } else {
            drain(started_.errFd, err_);
        }
    }
    return started_.outFd >= 0;
}

std::vector<std::string> McpSession::exchange(const std::vector<std::string>& lines, size_t answers, double seconds) {
    std::string pending;
    for (const std::string& line : lines) pending.append(line).push_back('\n');
    size_t written = 0;
    std::vector<std::string> got;
    auto deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    for (;;) {
        bool open = pump(pending, written, 50);
        size_t start = 0;
        // Only complete lines are taken: "a\nb\nc" yields a and b, and c stays in out_ for the
        // next call.
        for (size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1)
            got.push_back(out_.substr(start, end - start));
        out_.erase(0, start);
        // A closed input counts as written, since the rest can no longer be sent.
        bool allWritten = written >= pending.size() || started_.inFd < 0;
        if ((allWritten && got.size() >= answers) || !open || Clock::now() > deadline) break;
    }
    return got;
}

int McpSession::finish(double seconds, std::string* rest) {
    closeFd(started_.inFd);
    // One deadline covers both reading and reaping. Reading comes first because a server blocked
    // on a full pipe could not exit.
    auto deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    size_t none = 0;
    while ((started_.outFd >= 0 || started_.errFd >= 0) && Clock::now() < deadline) pump("", none, 50);
    // Holds all output that exchange has not handed out, including an unfinished line.
    if (rest) *rest = out_;
    int status = 0;
    pid_t done = waitpid(started_.pid, &status, WNOHANG);
    while (done == 0 && Clock::now() < deadline) {
        usleep(10000);
        done = waitpid(started_.pid, &status, WNOHANG);
    }
    // Both paths below leave the process reaped, so the destructor must not signal its pid.
    ended_ = true;
    if (done != started_.pid) {
        kill(started_.pid, SIGKILL);
        while (waitpid(started_.pid, &status, 0) < 0 && errno == EINTR) {}
        return -1;
    }
    return statusOf(status);
}

}  // namespace ostrel::test
