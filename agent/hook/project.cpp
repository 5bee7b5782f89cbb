#include "agent/hook/project.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/common/paths.h"
#include "agent/hook/text.h"
#include "agent/json/lookup.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace ostrel::hook {

namespace {

constexpr int kMostFoldersExamined = 8;
constexpr std::string_view kWorktreeMarker = "/.git/worktrees/";
constexpr std::string_view kGitdirPrefix = "gitdir:";
// Far more than a "gitdir:" line needs. A ".git" entry that is larger, or is no regular
// file at all (a FIFO, a link to a device), is not read: it gives the folder's own name.
constexpr size_t kLargestGitFile = 64 * 1024;

// The name given by a ".git" file in folder, following its "gitdir:" line.
std::string nameFromGitFile(const std::string& gitFile, const std::string& folder) {
    auto contents = platform::readRegularFile(gitFile, kLargestGitFile);
    if (!contents || !simdjson::validate_utf8(contents->data(), contents->size()))
        return platform::lastPathComponent(folder);
    for (std::string_view line : nonEmptyLines(*contents)) {
        if (!line.starts_with(kGitdirPrefix)) continue;
        std::string_view target = trimWhitespace(line.substr(kGitdirPrefix.size()));
        auto marker = target.find(kWorktreeMarker);
        if (marker == std::string_view::npos) return platform::lastPathComponent(folder);
        return platform::lastPathComponent(target.substr(0, marker));
    }
    return platform::lastPathComponent(folder);
}

}  // namespace

std::string projectName(std::string_view workingFolder) {
    if (workingFolder.empty()) return "";
    const std::string start = common::standardizedPath(workingFolder);
    const std::string home = common::homeFolder();
    std::string folder = start;
    for (int examined = 0; examined < kMostFoldersExamined && folder != "/" && folder != home; ++examined) {
        std::string gitEntry = folder + "/.git";
        struct stat info;
        if (stat(gitEntry.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) return platform::lastPathComponent(folder);
            return nameFromGitFile(gitEntry, folder);
        }
        folder = platform::parentPath(folder);
    }
    return platform::lastPathComponent(start);
}

}  // namespace ostrel::hook
