#pragma once
// Paths as text: the home folder, a path made absolute, its last component and its parent.
// Only resolvedPath asks the file system about links; the rest works on the text alone.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ostrel::platform {

// What homeFolder gives when neither HOME nor the user database names a home folder.
enum class WithoutHome {
    Root,   // "/": the home is a folder in its own right, looked in or compared as it is
    Empty,  // "": the caller tells a missing home apart, and a path built on it starts at the root
};

// HOME when it is an absolute path, else (unset, empty or relative) this user's home in the
// user database, when that is absolute; else the fallback.
std::string homeFolder(WithoutHome fallback);

// The app's own folder under a home folder: its socket, heartbeat and quit marker live here.
std::string appSupportFolder(const std::string& home);

// The home folder the user database gives a user, by id or by name; nothing for a user it
// does not hold, or whose home field is empty or relative. Only the passwd file is read: a
// module of another source would bring its own C library into a program linked statically,
// and the "+" and "-" lines that would bring one in are skipped.
std::optional<std::string> userDatabaseHome(uid_t user);
std::optional<std::string> userDatabaseHome(const std::string& name);

// What absolutePath makes of a relative path when the current folder cannot be named (it was
// removed meanwhile).
enum class WithoutCurrentFolder {
    AsGiven,   // left as it is, bar a trailing "/": better no answer than one naming another file
    FromRoot,  // taken from "/": the answer is always absolute, as a walk up to the root needs
};

// The path taken from the current folder when relative, with "", "." and ".." components
// resolved textually (".." at the root stays there) and no trailing "/"; symbolic links are
// left alone. "" stands for the current folder.
std::string absolutePath(const std::string& path, WithoutCurrentFolder fallback = WithoutCurrentFolder::AsGiven);

// The absolute path with links resolved as far as the path exists, so that a file not yet
// created still has its folders' links resolved.
std::string resolvedPath(const std::string& path);

// The last component, trailing "/" ignored: "Y.app" for "/x/Y.app/", "/" for "/" or "//",
// "" for "".
std::string lastPathComponent(std::string_view path);

// The path without its last component: "/a" for "/a/b", "/" for "/a" and for "/". A path
// without any "/" also gives "/", so that every walk up a path ends at the root.
std::string parentPath(std::string_view path);

// What follows the last "." of the last component: "app" for "/x/Y.app/"; "" when there is
// none, or the only dot leads the name (a hidden file).
std::string pathExtension(std::string_view path);

}  // namespace ostrel::platform
