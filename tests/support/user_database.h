#pragma once
// A program run with a user database of the test's own: a mount namespace of its own, private
// (nothing mounted in it reaches any other), in which a file of the test's is /etc/passwd.

#include <string>
#include <vector>

namespace ostrel::test {

// Why no such namespace can be made here, for a test to skip with; empty when one can. It takes
// root, and a root folder that is a mount point: in a chroot whose root is a plain folder, the
// namespace cannot be made private, and a mount in it might be seen outside.
std::string privateUserDatabaseUnavailable();

// The words that run the words after them with `passwdFile` as /etc/passwd. Each stage
// replaces itself with the next, so that the program keeps the pid the caller started.
std::vector<std::string> withUserDatabase(const std::string& passwdFile);

}  // namespace ostrel::test
