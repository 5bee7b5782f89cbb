#pragma once
// Reading and writing a person's settings file so that nothing of theirs is lost: a link
// is followed and stays, the old contents are saved beside the file before the first
// change, and the new contents replace the old in one rename, with the file's mode kept.

#include <string>
#include <sys/types.h>

namespace ostrel::setup {

struct SettingsFile {
    std::string path;    // as the agent names it
    std::string target;  // where its bytes live: the end of its links
    bool exists = false;
    mode_t mode = 0;
    std::string text;
};

// Reads the file into `out`; false, and a reason, for a folder or a special file where it
// should be, a link that loops, a file that cannot be read. A missing file is read as empty.
bool readSettingsFile(const std::string& path, SettingsFile* out, std::string* error);

// Whether the file can be changed: it is not read-only, and its folder exists or can be made.
bool canWrite(const SettingsFile& file, std::string* error);

// Replaces the file's contents (or removes the file, when `remove` is set and it is no
// link). The first change saves the old contents as <file>.ostrel-backup, once.
bool writeSettingsFile(const SettingsFile& file, const std::string& text, bool remove, std::string* error);

// The backup's path for a file.
std::string backupPath(const SettingsFile& file);

// The lines that differ between two texts, as "-" and "+" lines with their line numbers.
std::string lineChanges(const std::string& before, const std::string& after);

}  // namespace ostrel::setup
