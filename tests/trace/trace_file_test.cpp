// The rules of the trace file through the built program: paths it must skip without a
// trace of its own, a file size limit, links, and the rotation at 10 MiB.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/stand_in_app.h"
#include "tests/trace/trace_support.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 10,485,760 bytes. A file of exactly this size still grows; one byte more makes it rotate.
constexpr long long kRotateSize = 10LL * 1024 * 1024;

// A Codex "Stop" with no app: quick, and its exit output shows the run went its way.
RunOptions codexStop(const TempDir& dir, const std::optional<std::string>& trace) {
    RunOptions run = hookRun(dir / "no-app.sock", fixture("codex", "Stop"), {"--from", "codex"});
    run.env["OSTREL_AGENT_TRACE"] = trace;
    // A run that blocks on the trace file is stopped after 20 s and then fails the timedOut check.
    run.timeoutSeconds = 20;
    return run;
}

// What a Stop event gives when no app is there. The tests use it to show that trouble with the
// trace file does not reach the agent's caller; the name tells which case failed.
void expectTheUntracedRun(const RunResult& r, const char* name) {
    EXPECT_FALSE(r.timedOut) << name;
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "{}") << name;
    EXPECT_EQ(r.err, "") << name;
}

// One path that the trace has to pass over. make runs before the program and check after it, both
// with the same folder, so check can look at what make left there.
struct SkippedPath {
    const char* name;
    std::function<std::string(TempDir&)> make;                // makes the path, returns it
    std::function<void(TempDir&, const std::string&)> check;  // what must hold after the run
};

TEST(TraceFile, APathThatIsNotAWritableRegularFileChangesNothing) {
    // Shared by the two functions of the fifo_with_reader case, which capture it by reference: one
    // opens the descriptor, the other reads and closes it. It must therefore outlive the table.
    int reader = -1;
    const SkippedPath cases[] = {
        {"missing_folder", [](TempDir& d) { return d / "no/such/folder/trace.jsonl"; },
         [](TempDir& d, const std::string&) { EXPECT_FALSE(fs::exists(d / "no")); }},
        {"parent_is_a_file",
         [](TempDir& d) {
             writeFile(d / "file", "x");
             return d / "file/trace.jsonl";
         },
         [](TempDir& d, const std::string&) { EXPECT_EQ(readFile(d / "file"), "x"); }},
        {"directory",
         [](TempDir& d) {
             fs::create_directory(d / "folder");
             return d / "folder";
         },
         [](TempDir&, const std::string& p) { EXPECT_TRUE(fs::is_empty(p)); }},
        {"fifo_without_reader",
         [](TempDir& d) {
             // With no reader, a plain open for writing would block. The hook has to get past this
             // without waiting.
             mkfifo((d / "fifo").c_str(), 0600);
             return d / "fifo";
         },
         [](TempDir&, const std::string& p) { EXPECT_TRUE(fs::is_fifo(p)); }},
        {"fifo_with_reader",
         [&reader](TempDir& d) {
             mkfifo((d / "fifo").c_str(), 0600);
             // Without O_NONBLOCK this open would itself wait for a writer, and the test would
             // hang before the hook was started.
             reader = open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
             return d / "fifo";
         },
         [&reader](TempDir&, const std::string&) {
             char c;
             // An empty FIFO gives 0 once no writer is left, or -1 while one still has it open. A
             // result of 1 means that at least one byte of a trace line went in.
             EXPECT_LT(read(reader, &c, 1), 1) << "a line went into the FIFO";
             close(reader);
         }},
        {"link_to_a_directory",
         [](TempDir& d) {
             fs::create_directory(d / "folder");
             fs::create_symlink(d / "folder", d / "link");
             return d / "link";
         },
         [](TempDir& d, const std::string&) { EXPECT_TRUE(fs::is_empty(d / "folder")); }},
    };
    for (const SkippedPath& c : cases) {
        // A new folder for each case, so names such as "fifo" and "folder" can be used again.
        TempDir dir;
        std::string path = c.make(dir);
        RunResult r = runProgram(agentPath(), codexStop(dir, path));
        expectTheUntracedRun(r, c.name);
        c.check(dir, path);
    }
}

TEST(TraceFile, AFileSizeLimitFailsTheWriteInsteadOfEndingTheRun) {
    TempDir dir;
    std::string trace = dir / "trace.jsonl";
    writeFile(trace, std::string(2048, 'x'));
    // ulimit -f counts 512-byte blocks here: the file is already past it.
    RunOptions run = codexStop(dir, trace);
    // The limit is set in the shell and kept across exec, so the agent runs under it; $0 is the
    // agent's path. A write past the limit raises SIGXFSZ, which ends a process by default, so a
    // normal exit shows that the agent outlives it.
    run.args = {"-c", "ulimit -f 1 && exec \"$0\" --from codex", agentPath()};
    RunResult r = runProgram("/bin/sh", run);
    expectTheUntracedRun(r, "size limit");
    // Still 2,048 bytes: no part of a line was appended.
    EXPECT_EQ(fs::file_size(trace), 2048u);
}

TEST(TraceFile, IsCreatedForTheOwnerOnlyAndFollowsALinkToAFile) {
    TempDir dir;
    std::string trace = dir / "trace.jsonl";
    expectTheUntracedRun(runProgram(agentPath(), codexStop(dir, trace)), "new file");
    struct stat info;
    ASSERT_EQ(stat(trace.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits along with set-user-id,
    // set-group-id and sticky, so none of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(traceLines(trace).size(), 1u);

    fs::create_symlink(trace, dir / "link");
    expectTheUntracedRun(runProgram(agentPath(), codexStop(dir, dir / "link")), "link");
    // The second run was given the link, yet its line is found in the file behind it, after the
    // first.
    EXPECT_EQ(traceLines(trace).size(), 2u);
}

// JSON lines of about a hook's size, `bytes` in all.
std::string filler(long long bytes) {
    // The frame around the letters takes 12 bytes with the line feed, so size must be at least 12,
    // and the line comes out at exactly that size.
    auto line = [](size_t size) { return "{\"fill\":\"" + std::string(size - 12, 'f') + "\"}\n"; };
    std::string text;
    while (size_t(bytes) - text.size() > 2 * 212) text += line(212);
    // The last line takes what is left, so the total is exact. For 10,485,760 bytes the loop adds
    // 49,460 lines of 212 bytes, and this one has 240. Stopping the loop at two lines' worth keeps
    // the rest from being too short for the frame.
    return text + line(size_t(bytes) - text.size());
}

TEST(TraceFile, PastTenMebibytesTheFileMovesToDotOneAndANewOneBegins) {
    // Each case is a starting size, whether the agent gets a link instead of the file, and whether
    // the file must rotate. The sizes sit on both sides of the limit: 10,485,760 stays and
    // 10,485,761 moves.
    struct Case {
        const char* name;
        long long size;
        bool throughLink;
        bool rotates;
    };
    for (const Case& c :
         {Case{"at_the_limit", kRotateSize, false, false}, Case{"one_byte_past", kRotateSize + 1, false, true},
          Case{"one_byte_past_through_a_link", kRotateSize + 1, true, true}}) {
        TempDir dir;
        std::string file = dir / "trace.jsonl";
        std::string old = filler(c.size);
        writeFile(file, old);
        // An earlier rotation is already there. It must be replaced when the file rotates and stay
        // untouched when it does not.
        writeFile(file + ".1", "an older rotation\n");
        // named is the path given to the agent, while file is where the checks look. Through a
        // link the two differ, and the rotated file must appear beside the real file, not beside
        // the link.
        std::string named = file;
        if (c.throughLink) {
            named = dir / "link";
            fs::create_symlink(file, named);
        }
        expectTheUntracedRun(runProgram(agentPath(), codexStop(dir, named)), c.name);
        if (c.rotates) {
            // The old content must arrive whole in the rotated file, which also shows that the new
            // line went elsewhere.
            EXPECT_EQ(readFile(file + ".1"), old) << c.name;
            auto lines = traceLines(file);
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].value("outcome", ""), "no-app") << c.name;
            struct stat info;
            ASSERT_EQ(stat(file.c_str(), &info), 0);
            // The new file has to be made with owner-only permissions, whatever the old one had.
            EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
        } else {
            EXPECT_EQ(readFile(file + ".1"), "an older rotation\n") << c.name;
            std::string now = readFile(file);
            EXPECT_EQ(now.substr(0, old.size()), old) << c.name;
            // Everything after the old content must parse as one JSON value. The closing line feed
            // counts as white space, but a second line would make the parse fail.
            json added = json::parse(now.substr(old.size()), nullptr, false);
            EXPECT_TRUE(added.is_object() && added.value("outcome", "") == "no-app") << c.name;
        }
        if (c.throughLink) {
            // Renaming the path the agent was given would have moved the link itself; the file
            // behind it has to be the one that moves.
            EXPECT_TRUE(fs::is_symlink(named)) << "the person's link stays";
        }
    }
}

}  // namespace
}  // namespace ostrel::test
