/*
 * Checks the path functions against tables of expected text, then against real folders, links and
 * users. Several tests change state the whole process shares, so each keeps the change to itself:
 * the current folder is restored through a saved descriptor, HOME through HomeVariable, and the
 * user id is changed only in a forked child. For home folders the C library's getpwuid gives the
 * expected answer.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Paths, ComponentsAndExtensions) {
    EXPECT_EQ(pathExtension("/x/Ostrel.app"), "app");
    EXPECT_EQ(pathExtension("/x/Ostrel.app/"), "app");
    EXPECT_EQ(pathExtension("/x/Ostrel"), "");
    EXPECT_EQ(pathExtension("/x/.app"), "");
    // The dot belongs to a folder here, so it must not count as the name's.
    EXPECT_EQ(pathExtension("/x.app/Ostrel"), "");
    EXPECT_EQ(lastPathComponent("/x/Ostrel.app/"), "Ostrel.app");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(absolutePath("/a/./b/../c//d/"), "/a/c/d");
    EXPECT_EQ(absolutePath("/.."), "/");
    EXPECT_EQ(absolutePath("rel/x"), std::filesystem::current_path().string() + "/rel/x");
}

// These three functions resolve nothing: the last component of "/a/.." is "..", and its parent is
// "/a" rather than the root.
TEST(Paths, TextualPieces) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* extension;
    };
    const Case cases[] = {
        {"", "", "/", ""},
        {"/", "/", "/", ""},
        {"//", "/", "/", ""},
        {"name", "name", "/", ""},
        {"/a", "a", "/", ""},
        {"/a/b", "b", "/a", ""},
        {"/a/b.tar.gz", "b.tar.gz", "/a", "gz"},
        {"/a/Y.app", "Y.app", "/a", "app"},
        {"/a/b.", "b.", "/a", ""},
        {"/a/..", "..", "/a", ""},
        {"rel/x.app", "x.app", "rel", "app"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
    }
}

TEST(AbsolutePath, ResolvesTheTextAndTakesRelativePathsFromTheCurrentFolder) {
    const std::string here = fs::current_path().string();
    const std::pair<const char*, std::string> cases[] = {
        {"/", "/"},
        {"///", "/"},
        {"/a/b/..", "/a"},
        {"/a/../../b/", "/b"},
        {"/a/.../b", "/a/.../b"},  // three dots are a name
        {"", here},
        {".", here},
        {"./", here},
        {"x/../y", here + "/y"},
    };
    // While the current folder can be named the fallback has no say, so both calls must agree.
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(absolutePath(path), expected) << path;
        EXPECT_EQ(absolutePath(path, WithoutCurrentFolder::FromRoot), expected) << path;
    }
}

TEST(AbsolutePath, WithoutACurrentFolderTheFallbackDecides) {
    // A descriptor still leads back after the current folder is removed, when a relative path no
    // longer could.
    int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    {
        test::TempDir dir;
        fs::create_directory(dir / "gone");
        ASSERT_EQ(chdir((dir / "gone").c_str()), 0);
        // Removed only after chdir has entered it: the process then stands in a folder without a
        // name, and getcwd fails.
        fs::remove(dir / "gone");
        EXPECT_EQ(absolutePath("a/./b//"), "a/./b");
        EXPECT_EQ(absolutePath("a/./b//", WithoutCurrentFolder::AsGiven), "a/./b");
        // The missing folder counts as "", so the text becomes "/a/./b//" and is then resolved
        // like any absolute path.
        EXPECT_EQ(absolutePath("a/./b//", WithoutCurrentFolder::FromRoot), "/a/b");
        EXPECT_EQ(absolutePath("../x", WithoutCurrentFolder::FromRoot), "/x");
        EXPECT_EQ(absolutePath("/a/../b", WithoutCurrentFolder::AsGiven), "/b");
    }
    // Later tests need a current folder again. The absolutePath checks above are EXPECTs, so a
    // failed one still gets here.
    ASSERT_EQ(fchdir(saved), 0);
    close(saved);
}

TEST(ResolvedPath, LinksAreResolvedAsFarAsThePathExists) {
    test::TempDir dir;
    fs::create_directories(dir / "real/sub");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The temporary folder may itself lie behind a link, which resolvedPath would follow, so the
    // expected text starts from its canonical path.
    const std::string real = fs::canonical(dir.path).string() + "/real";
    EXPECT_EQ(resolvedPath(dir / "link"), real);
    EXPECT_EQ(resolvedPath(dir / "link/sub/"), real + "/sub");
    EXPECT_EQ(resolvedPath(dir / "link/missing/file"), real + "/missing/file");
    // ".." takes away "link" as text, leading back to dir; following the link first would lead to
    // the same folder here.
    EXPECT_EQ(resolvedPath(dir / "link/../real/./sub"), real + "/sub");
    EXPECT_EQ(resolvedPath("/"), "/");
}

// HOME, set to a value or removed, for one scope.
struct HomeVariable {
    explicit HomeVariable(std::optional<std::string> value) {
        // Copied into a string before setenv or unsetenv, which may invalidate what getenv
        // returned.
        if (const char* old = std::getenv("HOME")) saved = old;
        if (value) setenv("HOME", value->c_str(), 1);
        else unsetenv("HOME");
    }
    ~HomeVariable() {
        if (saved) setenv("HOME", saved->c_str(), 1);
        else unsetenv("HOME");
    }
    // Holds nothing when HOME was unset, which the destructor keeps apart from a HOME set to "".
    std::optional<std::string> saved;
};

TEST(HomeFolder, HomeVariableFirstThenTheUserDatabase) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Copied because a later getpwuid may overwrite the entry it returned.
    const std::string fromDatabase = entry->pw_dir;
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"/home/someone", "/home/someone"},
        {"relative/home/", fromDatabase},  // relative to each program's own folder: no one home
        {"./", fromDatabase},
        {"", fromDatabase},
        {std::nullopt, fromDatabase},
    };
    for (const auto& [home, expected] : cases) {
        HomeVariable variable(home);
        // The database names a home for this user, so neither fallback is reached and both calls
        // give the same.
        EXPECT_EQ(homeFolder(WithoutHome::Root), expected) << home.value_or("(unset)");
        EXPECT_EQ(homeFolder(WithoutHome::Empty), expected) << home.value_or("(unset)");
    }
}

// The passwd file, as the host's own user database reads it for the users it holds there.
TEST(UserDatabaseHome, ReadsThePasswdFile) {
    for (uid_t user : {uid_t(0), getuid()}) {
        const passwd* entry = getpwuid(user);
        ASSERT_NE(entry, nullptr);
        const std::string name = entry->pw_name, home = entry->pw_dir;
        EXPECT_EQ(userDatabaseHome(user), home) << user;
        EXPECT_EQ(userDatabaseHome(name), home) << name;
    }
    // A name must equal the whole field: "ro" is only a prefix of "root", "root " has a space too
    // many, and "root:x" runs over the separator into the next field.
    for (const std::string& name :
         {std::string("nosuchuser"), std::string(""), std::string("root:x"), std::string("ro"), std::string("root ")})
        EXPECT_EQ(userDatabaseHome(name), std::nullopt) << name;
    EXPECT_EQ(userDatabaseHome(uid_t(54321)), std::nullopt);
}

// Runs as a user the user database does not know, without HOME, in a child process.
TEST(HomeFolder, WithNoHomeAnywhereTheFallbackDecides) {
    if (geteuid() != 0) GTEST_SKIP() << "taking on an unknown user id needs root";
    constexpr uid_t kUnknownUser = 54321;
    // A user known to any source getpwuid asks would not be the unknown one this test needs.
    if (getpwuid(kUnknownUser) != nullptr) GTEST_SKIP() << "user id " << kUnknownUser << " is known here";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // setuid from root gives up the real, effective and saved ids for good, hence the child. It
    // reports by exit code: 0 for the right answers, 1 for wrong ones, 2 when the id could not be
    // changed. _exit skips the exit handlers and buffered output copied from the parent.
    if (child == 0) {
        unsetenv("HOME");
        if (setuid(kUnknownUser) != 0) _exit(2);
        bool right = homeFolder(WithoutHome::Root) == "/" && homeFolder(WithoutHome::Empty).empty();
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Only a child that exited by itself has an exit code; one ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ostrel::platform
