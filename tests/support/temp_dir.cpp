/*
 * Gives tests a scratch folder that lasts as long as its TempDir object, with helpers that fill it
 * by path: whole files as bytes, and Unix sockets. The socket helpers share one address builder
 * and report failure by throwing. A TempDir must outlive the programs that use paths inside it,
 * because its destructor removes the tree.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Resolves links in the temporary folder's own path, so path holds the real location.
    path = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void writeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and its last byte is left out of the copy, so the path stays
    // null-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

}  // namespace

void makeSocketFile(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = unixAddress(path);
    bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Closing does not unlink the path: the socket file stays and connecting to it is refused.
    if (fd >= 0) close(fd);
    if (!bound) throw std::runtime_error("cannot make a socket file at " + path);
}

int listenAt(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0)
        return fd;
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen at " + path);
}

}  // namespace ostrel::test
