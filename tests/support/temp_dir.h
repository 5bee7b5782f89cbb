#pragma once
#include <string>

namespace ostrel::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
// Leaves a Unix socket file at path, with nobody listening on it; throws when it cannot.
void makeSocketFile(const std::string& path);
// A Unix socket listening at path (closed on exec), for an app of a test's own; throws when
// it cannot.
int listenAt(const std::string& path);

}  // namespace ostrel::test
