#include "tests/support/user_database.h"

#include <unistd.h>

#include "tests/support/run.h"

namespace ostrel::test {

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

}  // namespace

std::string privateUserDatabaseUnavailable() {
    if (geteuid() != 0) return "a mount namespace of its own needs root";
    if (access(kUnshare, X_OK) != 0) return std::string(kUnshare) + " is not installed";
    // The namespace's mounts are made private, as the real use needs them; where that fails
    // (the root is no mount point), unshare says why.
    RunOptions options;
    options.args = {"--mount", "/bin/true"};
    options.timeoutSeconds = 10;
    RunResult probe = runProgram(kUnshare, options);
    if (probe.status == 0) return "";
    return "no private mount namespace can be made here: " + probe.err;
}

std::vector<std::string> withUserDatabase(const std::string& passwdFile) {
    return {kUnshare, "--mount", "/bin/sh", "-c", "mount --bind \"$0\" /etc/passwd && exec \"$@\"", passwdFile};
}

}  // namespace ostrel::test
