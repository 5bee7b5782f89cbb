/*
 * Sets up X displays for tests: one real virtual server in a child process, and one imitation
 * served by a thread of the test. Both publish their address in `name`, which stays empty when no
 * display came up, so a test reads it before connecting. The real server reports its number
 * through a pipe, and its destructor ends and reaps the child. The imitation binds its own socket,
 * and its destructor wakes the thread through a second pipe and joins it before closing
 * descriptors.
 */
#include "tests/support/display.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ostrel::test {

PrivateDisplay::PrivateDisplay(const std::string& authorityFile) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's own ends close on exec; the copy made as descriptor 3 stays open in the server,
    // matching `-displayfd 3`.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "Xvfb";
    // -noreset: the server would otherwise reset, refusing connections, each time its last client leaves.
    std::vector<std::string> args = {program,    "-displayfd", "3", "-nolisten", "tcp",
                                     "-noreset", "-screen",    "0", "320x240x24"};
    if (!authorityFile.empty()) args.insert(args.end(), {"-auth", authorityFile});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int rc = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a server that exits early gives end of file
    // below instead of a full wait.
    close(ready[1]);
    if (rc != 0) {
        close(ready[0]);
        return;
    }
    pid = child;
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    // The ten seconds apply to each byte, not to the whole number. On a timeout before the first
    // byte `name` stays empty, but `pid` is set, so the destructor still stops the child.
    while (poll(&wait, 1, 10000) > 0) {
        char c;
        ssize_t n = read(ready[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    close(ready[0]);
    if (!number.empty()) name = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace ostrel::test

namespace ostrel::test {

std::string setupReplyClaiming(uint16_t words, uint16_t vendorLength, uint8_t pixmapFormats, uint8_t screens) {
    std::string reply(40, '\0');
    // Copying the bytes keeps the host's byte order and needs no alignment at `at`.
    auto put16 = [&](size_t at, uint16_t value) { std::memcpy(reply.data() + at, &value, sizeof value); };
    reply[0] = 1;     // success
    put16(2, 11);     // protocol 11.0
    put16(6, words);  // the length after the header, in 4-byte words
    put16(24, vendorLength);
    reply[28] = static_cast<char>(screens);
    reply[29] = static_cast<char>(pixmapFormats);
    return reply;
}

BrokenDisplay::BrokenDisplay(Behaviour behaviour, std::string setupReply) {
    // A free display number well above those a desktop or Xvfb would take.
    for (int number = 4000 + getpid() % 1000, tries = 0; tries < 200; ++number, ++tries) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        // Byte 0 of sun_path stays zero, which makes the address abstract: no file is created or
        // left behind.
        path.copy(address.sun_path + 1, path.size());
        // The length is exact because trailing zeros would count as part of an abstract name. For
        // display 4123 the path has 20 characters, so it is 2 + 1 + 20 = 23.
        auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
            listener = fd;
            name = ":" + std::to_string(number);
            break;
        }
        close(fd);
    }
    if (listener < 0 || pipe2(stopPipe, O_CLOEXEC) != 0) return;
    // Started last, since the thread reads `listener` and `stopPipe` through `this`.
    server = std::thread([this, behaviour, setupReply = std::move(setupReply)] {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
            if (fds[1].revents) return;
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (behaviour == Behaviour::closesAtOnce) {
                close(client);
                continue;
            }
            if (behaviour == Behaviour::sendsSetup) {
                // The client's setup request comes first; what it holds does not matter.
                pollfd request{client, POLLIN, 0};
                char buf[4096];
                if (poll(&request, 1, 1000) > 0 && read(client, buf, sizeof buf) > 0)
                    (void)!write(client, setupReply.data(), setupReply.size());
            }
            // Kept open after a sent setup too, so the client waits for more bytes rather than
            // seeing end of file.
            held.push_back(client);
        }
    });
}

BrokenDisplay::~BrokenDisplay() {
    // Not joinable when the constructor returned early. Joining first also makes `held` free of
    // concurrent changes.
    if (server.joinable()) {
        (void)!write(stopPipe[1], "x", 1);
        server.join();
    }
    for (int fd : held) close(fd);
    for (int fd : {listener, stopPipe[0], stopPipe[1]})
        if (fd >= 0) close(fd);
}

}  // namespace ostrel::test
