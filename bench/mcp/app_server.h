/*
 * One background thread owns all traffic: it accepts a connection, reads up to the first line
 * feed, writes one fixed answer and closes, so a client needs a new connection for each request.
 * The constructor binds and listens before it starts the thread, so clients may connect once it
 * returns. The destructor raises the stop flag, wakes the blocked accept and joins the thread.
 */
#pragma once
// The app end of the relay benchmarks: a listening socket in this process that answers
// every tool call with the screenshot result, and the end-of-session notice briefly.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ostrel::bench {

inline bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of a large answer, so the rest goes round again. MSG_NOSIGNAL
        // turns a peer that has hung up into a false return instead of a SIGPIPE that ends the
        // process.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

inline sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and the last byte is left alone, so the path is terminated at any
    // length.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

class AppServer {
public:
    AppServer(std::string path, std::string answer) : path_(std::move(path)), answer_(std::move(answer)) {
        sockaddr_un address = unixAddress(path_);
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0) {
            std::perror("app socket");
            std::exit(1);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~AppServer() {
        // Set before the wake-up, so that the loop in serve finds it when accept returns.
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        // A last connection wakes accept if shutdown did not.
        int wake = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = unixAddress(path_);
        connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(wake);
        thread_.join();
    }
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

private:
    void serve() {
        const std::string ended = "{\"content\":[]}\n";
        while (!stop_) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string request;
            char chunk[4096];
            while (request.find('\n') == std::string::npos) {
                ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0) break;
                request.append(chunk, size_t(n));
            }
            // The answer goes out as given, so the caller must have put the line feed at its end.
            sendAll(fd, request.find(R"("__end")") != std::string::npos ? ended : answer_);
            close(fd);
        }
    }

    std::string path_, answer_;
    int listener_ = -1;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace ostrel::bench
