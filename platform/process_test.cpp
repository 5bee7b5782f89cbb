#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"

#include "tests/support/temp_dir.h"

namespace ostrel::platform {

TEST(ProcessEntry, ReadsOwnNameAndParent) {
    auto self = processEntry(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentPid, getppid());
    // The kernel keeps 15 characters and a terminator, so the name reads "platform_unit_t". This
    // holds only while the test program is called platform_unit_tests.
    EXPECT_EQ(self->shortName, std::string("platform_unit_tests").substr(0, 15));
}

TEST(ProcessEntry, MissingProcessGivesNothing) {
    // None of these has an entry in /proc: ids start at 1, and Linux allows none above 4194304.
    EXPECT_FALSE(processEntry(0));
    EXPECT_FALSE(processEntry(-5));
    EXPECT_FALSE(processEntry(999999999));
}

TEST(ExecutableWatch, AnyOpenOrOtherFileEndsTheQuiet) {
    test::TempDir dir;
    const std::string program = dir / "program", fifo = dir / "fifo";
    test::writeFile(program, "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // watched and looked at without ever opening it

    ExecutableWatch watch;
    // The first path can be watched and the second cannot, so this also checks that a half-built
    // watch is dropped whole.
    EXPECT_FALSE(watchExecutables(watch, {program, dir / "missing"}));
    EXPECT_EQ(watch.fd, -1);
    EXPECT_FALSE(executablesUnopened(watch, {program}));

    ASSERT_TRUE(watchExecutables(watch, {program, fifo}));
    int fd = watch.fd;
    EXPECT_TRUE(executablesUnopened(watch, {program, fifo}));
    EXPECT_FALSE(executablesUnopened(watch, {program}));  // not the paths it watches

    close(open(program.c_str(), O_RDONLY));  // a reader, not an exec: still counted
    EXPECT_FALSE(executablesUnopened(watch, {program, fifo}));
    EXPECT_TRUE(executablesUnopened(watch, {program, fifo}));  // that open was taken

    close(open(program.c_str(), O_RDONLY));
    ASSERT_TRUE(watchExecutables(watch, {program, fifo}));  // the same files: the same watch, reports dropped
    EXPECT_EQ(watch.fd, fd);
    EXPECT_TRUE(executablesUnopened(watch, {program, fifo}));

    // The FIFO keeps its inode under the new name, so the file created next cannot be given the
    // same number. Neither step opens a watched file: the watch follows the old inode, and only
    // the comparison of device and inode notices the change.
    ASSERT_EQ(rename(fifo.c_str(), (dir / "gone").c_str()), 0);
    test::writeFile(fifo, "");  // another file in the watched path's place
    EXPECT_FALSE(executablesUnopened(watch, {program, fifo}));
    stopWatchingExecutables(watch);
    EXPECT_EQ(watch.fd, -1);
}

namespace {

namespace fs = std::filesystem;

// A process running `file` with the command line `words` (its first word as argv[0]), as
// `user` when one is given, waited for until its exec shows; killed with its process group
// (a script's own children too) and reaped with the guard.
struct Started {
    pid_t pid = -1;
    Started(const std::string& file, std::vector<std::string> words, std::optional<uid_t> user = std::nullopt) {
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (user && (setgid(*user) != 0 || setuid(*user) != 0)) _exit(126);
            execv(file.c_str(), argv.data());
            _exit(127);
        }
        setpgid(pid, pid);
        auto self = executablePath(getpid());
        for (int i = 0; i < 1000 && (executablePath(pid) == self || processArguments(pid, 1).empty()); ++i)
            usleep(1000);
    }
    ~Started() {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ProcessImage image() const { return {pid, executablePath(pid)}; }
};

}  // namespace

// What tells a process started as a program apart: the program's own file is enough; through
// a link, the path it was started as; for a script, the path after its interpreter.
TEST(ProgramLaunch, AProcessCountsOnlyWhenStartedAsTheProgram) {
    test::TempDir dir;
    const std::string shared = dir / "shared/sleep";
    fs::create_directories(dir / "shared");
    fs::create_directories(dir / "App.app/Contents/MacOS");
    fs::copy_file("/bin/sleep", shared);
    const std::string own = dir / "App.app/Contents/MacOS/Own", link = dir / "App.app/Contents/MacOS/Link";
    fs::copy_file("/bin/sleep", own);
    fs::create_symlink(shared, link);
    fs::create_directory_symlink(dir / "App.app", dir / "Alias.app");  // the bundle reached through a link
    const std::string script = dir / "App.app/Contents/MacOS/Script", withArgument = dir / "App.app/Contents/MacOS/Arg",
                      throughEnv = dir / "App.app/Contents/MacOS/Env";
    test::writeFile(script, "#!/bin/sh\nsleep 60\n");
    test::writeFile(withArgument, "#!  /bin/sh  -e  \nsleep 60\n");
    test::writeFile(throughEnv, "#!/usr/bin/env sh\nsleep 60\n");
    for (const auto& file : {script, withArgument, throughEnv}) fs::permissions(file, fs::perms::owner_all);
    const std::string checker = dir / "checker.sh";
    test::writeFile(checker, "sleep 60\n");
    const std::string shell = resolvedPath("/bin/sh");

    ProgramLaunch ownProgram = programLaunch(own);
    EXPECT_EQ(ownProgram.runs, own);
    EXPECT_EQ(ownProgram.pathWord, -1);
    ProgramLaunch linked = programLaunch(link);
    EXPECT_EQ(linked.runs, shared);
    EXPECT_EQ(linked.pathWord, 0);
    EXPECT_EQ(programLaunch(dir / "Alias.app/Contents/MacOS/Link").path, link);
    EXPECT_EQ(programLaunch(script).runs, shell);
    EXPECT_EQ(programLaunch(script).pathWord, 1);
    EXPECT_EQ(programLaunch(withArgument).pathWord, 2);

    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> words;
        std::string program;
        bool counts;
    };
    const Case cases[] = {
        {"own file, any first word", own, {"anything", "60"}, own, true},
        {"through the link, as its path", link, {link, "60"}, link, true},
        {"through the bundle's alias, as its path", link, {dir / "Alias.app/Contents/MacOS/Link", "60"}, link, true},
        {"the shared file on its own", shared, {shared, "60"}, link, false},
        {"through the link, as another name", link, {"Link", "60"}, link, false},
        {"through the link, as a relative path", link, {"./Link", "60"}, link, false},
        {"a script under its interpreter", script, {script}, script, true},
        {"the interpreter alone", "/bin/sh", {"/bin/sh", "-c", "sleep 60"}, script, false},
        {"a script with an argument on its line", withArgument, {withArgument}, withArgument, true},
        {"the same script run as the line says", "/bin/sh", {"/bin/sh", "-e", withArgument}, withArgument, true},
        {"another script given the path", "/bin/sh", {"/bin/sh", checker, withArgument}, withArgument, false},
        {"the interpreter under another name", "/bin/sh", {"sh", "-e", withArgument}, withArgument, false},
        {"a reader of the script", "/bin/sh", {"/bin/sh", "-c", "sleep 60", script}, script, false},
        {"a script through env, once env has started its shell", throughEnv, {throughEnv}, throughEnv, true},
        {"the shell env finds, given the path", "/bin/sh", {"sh", throughEnv}, throughEnv, true},
    };
    for (const Case& c : cases) {
        Started run(c.file, c.words);
        if (c.file == throughEnv)  // until env's own exec of the shell is over
            for (int i = 0; i < 1000 && (run.image().executable != shell || processArguments(run.pid, 2).size() < 2); ++i)
                usleep(1000);
        EXPECT_EQ(startedAs(run.image(), programLaunch(c.program)), c.counts) << c.name;
    }
    // Another user's run of the very same file is not ours.
    if (geteuid() == 0) {
        fs::permissions(dir.path, fs::perms::all);
        for (const auto& folder : {dir / "App.app", dir / "App.app/Contents", dir / "App.app/Contents/MacOS"})
            fs::permissions(folder, fs::perms::all);
        Started theirs(own, {own, "60"}, 65534);
        EXPECT_FALSE(startedAs(theirs.image(), programLaunch(own)));
    }
}

// A process this one started counts as started so, whatever it runs afterwards, until it ends.
TEST(ProgramLaunch, AProcessNotedAsStartedCountsWhileItLives) {
    test::TempDir dir;
    const std::string program = dir / "program";
    fs::copy_file("/bin/sleep", program);
    Started other("/bin/sleep", {"sleep", "60"});
    EXPECT_FALSE(startedAs(other.image(), programLaunch(program)));
    noteStartedAs(other.pid, programLaunch(program));
    EXPECT_TRUE(startedAs(other.image(), programLaunch(program)));
    EXPECT_FALSE(startedAs(other.image(), programLaunch(dir / "elsewhere")));
    kill(other.pid, SIGKILL);
    waitpid(other.pid, nullptr, 0);
    EXPECT_FALSE(startedAs(other.image(), programLaunch(program)));
}

TEST(ExecutablePath, AFileReplacedWhileItRunsKeepsItsPath) {
    test::TempDir dir;
    const std::string program = dir / "program", named = dir / "named (deleted)";
    fs::copy_file("/bin/sleep", program);
    fs::copy_file("/bin/sleep", named);  // a name that only looks like the kernel's mark
    fs::create_hard_link(program, dir / "store");  // its file keeps a name elsewhere
    Started replaced(program, {program, "60"});
    Started literal(named, {named, "60"});
    fs::copy_file("/bin/sleep", dir / "new");
    fs::rename(dir / "new", program);
    EXPECT_EQ(executablePath(replaced.pid), program);
    EXPECT_EQ(executablePath(literal.pid), named);
    EXPECT_TRUE(startedAs(replaced.image(), programLaunch(program)));
    fs::remove(program);  // removed, not replaced
    EXPECT_EQ(executablePath(replaced.pid), program);
    EXPECT_TRUE(startedAs(replaced.image(), programLaunch(program)));
}

}  // namespace ostrel::platform
