#pragma once
// Reading and writing a person's settings file so that nothing of theirs is lost: a link
// is followed as the system follows it and stays, and the new contents replace the old in
// one rename, with the file's owner, group and mode kept.

#include <string>
#include <sys/types.h>

namespace ostrel::setup {

struct SettingsFile {
    std::string path;    // as the agent names it
    std::string target;  // where its bytes live: the end of its links
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string text;
};

// Reads the file into `out`; false, and a reason, for a folder or a special file where it
// should be, a link that loops, a file that cannot be read. A missing file is read as empty.
bool readSettingsFile(const std::string& path, SettingsFile* out, std::string* error);

// Whether the file can be changed: it is not read-only, its owner and group can be kept,
// and its folder exists or can be made.
bool canWrite(const SettingsFile& file, std::string* error);

// Replaces the file's contents, with its owner, group and mode (or removes the file, when
// `remove` is set and it is no link). A new file gets the owner of its folder when root
// writes it.
bool writeSettingsFile(const SettingsFile& file, const std::string& text, bool remove, std::string* error);

// The backup of a file's contents beside it, <file>.ostrel-backup, with its owner and mode.
std::string backupPath(const SettingsFile& file);
bool writeBackup(const SettingsFile& file, std::string* error);
void removeBackup(const SettingsFile& file);

// The region of lines where two texts differ, as "-" and "+" lines with their numbers.
std::string lineChanges(const std::string& before, const std::string& after);

}  // namespace ostrel::setup
