#include "agent/common/paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace ostrel::common {

namespace {

std::string currentFolder() {
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

}  // namespace

std::string standardizedPath(std::string_view path) {
    std::string full = path.starts_with("/") ? std::string(path) : currentFolder() + "/" + std::string(path);
    std::vector<std::string_view> parts;
    std::string_view rest = full;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return standardizedPath(home);
    if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return standardizedPath(entry->pw_dir);
    return "/";
}

}  // namespace ostrel::common
