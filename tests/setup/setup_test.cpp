// --setup, --setup-status and --setup-remove through the built program, one table of
// settings files per agent: each row is set up twice, asked about, and removed again.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/print_case.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

enum class Place { File, Missing, ReadOnly, Link, Folder };

// One starting state of a settings file. The same rows serve several agents, so a row says nothing
// about events or paths; those come from Agent.
struct Row {
    const char* name;
    Place place;
    std::string before;
    // A refused row stops after the first setup: exit status 1, a message with the path, the same
    // bytes and no backup.
    bool refused = false;
    std::optional<std::string> afterRemove;  // when it is not `before` (our old entries were there)
    bool oursOnly = false;                   // it holds only ours: no backup, and remove takes it away
};
using ostrel::test::PrintTo;  // the cases print as their name
Row row(const char* name, Place place, std::string before, bool refused = false,
        std::optional<std::string> afterRemove = std::nullopt) {
    return Row{name, place, std::move(before), refused, std::move(afterRemove)};
}
// For a file with nothing in it but our entries. It is deleted by remove instead of being
// restored, so such a row needs no afterRemove.
Row oursOnly(const char* name, std::string before) {
    Row r = row(name, Place::File, std::move(before));
    r.oursOnly = true;
    return r;
}

// What setup is expected to write for one agent. The hook command is put together as program, then
// `from`, and for Claude's Stop a further " --reply".
struct Agent {
    std::string word;
    std::string file;  // relative to the home folder
    std::vector<std::string> events;
    std::string from;       // the hook command's words behind the program
    // expectConnected asks for this value on the other events as well, apart from Claude's Stop
    // and from Codex's SessionEnd and Interrupt.
    long timeout;           // of the first event, in the agent's unit
    int statusWhenSet = 0;  // of --setup-status: Codex's approval of the hooks cannot be known without codex
};

// The full list, as written for a release that knows all of these events. The release that Home
// tells by default has to be new enough for it, or the rows would miss events.
const Agent kClaude{"claude",
                    ".claude/settings.json",
                    {"PermissionRequest", "PreToolUse", "PostToolBatch", "Notification", "UserPromptSubmit",
                     "SessionStart", "SessionEnd", "Stop", "StopFailure", "Interrupt"},
                    "",
                    600};
const Agent kCodex{
    "codex",
    ".codex/hooks.json",
    {"PermissionRequest", "PreToolUse", "PostToolUse", "UserPromptSubmit", "SessionStart", "SessionEnd", "Stop",
     "Interrupt"},
    " --from codex",
    600,
    1};
// The time-out is in milliseconds here, so 600000 is as long as the 600 seconds of the other two
// agents.
const Agent kGemini{
    "gemini",
    ".gemini/settings.json",
    {"BeforeTool", "AfterTool", "BeforeAgent", "AfterAgent", "Notification", "SessionStart", "SessionEnd"},
    " --from gemini",
    600000};

// A stand-in `claude` that keeps one user-scope registration, tells its release and logs
// what it was asked.
const char* kClaudeStandIn = R"SH(#!/bin/sh
echo "$*" >> "$STANDIN_LOG"
state="$STANDIN_STATE"
case "$1 $2" in
"--version ") echo "$STANDIN_VERSION (Claude Code)";;
"mcp get") [ -f "$state" ] || { echo 'No MCP server named "ostrel".'; exit 1; }
  printf 'ostrel:\n  Scope: User config (available in all your projects)\n  Type: stdio\n  Command: %s\n  Args: --mcp\n' "$(cat "$state")";;
"mcp add") [ -f "$state" ] && { echo "MCP server ostrel already exists in user config"; exit 1; }
  shift 6; printf '%s' "$1" > "$state";;
"mcp remove") [ -f "$state" ] || exit 1; rm "$state";;
esac
)SH";

struct Home {
    // Must stay in front of bin, whose initial value is made from it; members are initialised in
    // the order of their declaration.
    TempDir dir;
    std::string bin = dir / "bin";
    // Read again at each run, so a test can change it between two runs to act out an upgrade or a
    // downgrade.
    std::string claudeRelease = "2.1.358";
    Home() {
        fs::create_directories(bin);
        writeFile(bin + "/claude", kClaudeStandIn);
        // Without the execute bit the shell script could not be started from the PATH.
        chmod((bin + "/claude").c_str(), 0755);
    }
    RunResult run(std::vector<std::string> args, const std::map<std::string, std::optional<std::string>>& env = {}) {
        RunOptions o;
        o.args = std::move(args);
        o.env = {{"HOME", dir.path},
                 {"PATH", bin + ":/usr/bin:/bin"},
                 {"STANDIN_LOG", dir / "claude.log"},
                 {"STANDIN_STATE", dir / "claude.state"},
                 {"STANDIN_VERSION", claudeRelease},
                 {"CLAUDE_CONFIG_DIR", std::nullopt},
                 {"CODEX_HOME", std::nullopt},
                 {"GEMINI_CLI_HOME", std::nullopt}};
        // insert keeps a key that is already there, so env can add names such as STANDIN_HOOKS but
        // cannot replace HOME, PATH or the folder variables. Tests that need other values for
        // those fill in RunOptions themselves.
        o.env.insert(env.begin(), env.end());
        // The working folder counts too: settings files that apply to the current folder are then
        // looked for in this home and not where the tests were started.
        o.cwd = dir.path;
        return runProgram(agentPath(), o);
    }
};

std::optional<std::string> contents(const std::string& path) {
    // Tells "no file" from an empty file: nullopt against "". exists follows links, so a link that
    // leads nowhere counts as no file, and a folder in the file's place does as well.
    if (!fs::exists(path) || fs::is_directory(path)) return std::nullopt;
    return readFile(path);
}

// The hooks file holds each event's hook of ours once, behind the other tools' entries.
void expectConnected(const Agent& agent, const std::string& text, const std::string& program) {
    // The last two arguments let the parser throw on bad text and skip comments. Gemini's rows
    // have comments that setup must keep, so a strict parse would fail on them.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, true, true);
    for (const std::string& event : agent.events) {
        SCOPED_TRACE(event);
        // Checked first because indexing a missing key of a non-const document would quietly add
        // it as null.
        ASSERT_TRUE(doc["hooks"].contains(event));
        int ours = 0;
        const auto& groups = doc["hooks"][event];
        for (size_t g = 0; g < groups.size(); ++g)
            for (const auto& hook : groups[g]["hooks"]) {
                std::string command = hook.value("command", "");
                // Ours is known by the program's name anywhere in the command, whatever folder it
                // is in. An entry with an old path that setup left behind would therefore count as
                // a second one and fail the check for exactly one.
                if (command.find("ostrel-agent") == std::string::npos) continue;
                ++ours;
                // With one group of another tool on Stop, as in kOtherClaude, the groups are 0 and
                // 1 and ours has to be in group 1.
                EXPECT_EQ(g, groups.size() - 1) << "ours stands last";
                // For Claude this gives the bare program on most events and program plus "
                // --reply" on Stop; for Codex it is program plus " --from codex" on every event.
                std::string want = program + agent.from + (agent.word == "claude" && event == "Stop" ? " --reply" : "");
                EXPECT_EQ(command, want);
                EXPECT_EQ(hook["type"], "command");
                // On these two Codex events the key has to be absent. One of the Codex rows starts
                // with a time-out of 600 on SessionEnd, so setup must also take an old one away.
                if (agent.word == "codex" && (event == "SessionEnd" || event == "Interrupt")) {
                    EXPECT_FALSE(hook.contains("timeout"));
                } else {
                    EXPECT_EQ(hook["timeout"], agent.word == "claude" && event == "Stop" ? 86460 : agent.timeout);
                }
                if (agent.word == "gemini") {
                    EXPECT_EQ(hook["name"], "ostrel");
                }
            }
        EXPECT_EQ(ours, 1);
    }
}

// Takes one row through setup, setup again, status, remove and status. Each step starts from what
// the one before left on disk, so the order cannot be changed.
void runRow(const Agent& agent, const Row& row) {
    Home home;
    const std::string path = home.dir / agent.file;
    const std::string target = home.dir / "dotfiles/settings.json";
    fs::create_directories(fs::path(path).parent_path());
    switch (row.place) {
    // Removes the agent's whole folder, which was just created above, so that setup has to make it
    // again.
    case Place::Missing: fs::remove_all(home.dir / fs::path(agent.file).parent_path().string()); break;
    case Place::File: writeFile(path, row.before); break;
    case Place::ReadOnly:
        writeFile(path, row.before);
        // Done after the write, since the mode would stand in the way of writing the starting
        // text.
        chmod(path.c_str(), 0444);
        break;
    case Place::Link:
        fs::create_directories(fs::path(target).parent_path());
        writeFile(target, row.before);
        fs::create_symlink(target, path);
        break;
    case Place::Folder: fs::create_directories(path); break;
    }
    // The file whose bytes count. For a link that is the target, and the backup is expected beside
    // the target too, not beside the link.
    const std::string real = row.place == Place::Link ? target : path;
    // Stays nullopt for the Missing and Folder places. That is what later makes "restored" mean
    // "no file" for a row that began without one.
    const std::optional<std::string> original = contents(real);
    const std::string program = agentPath();

    RunResult setup = home.run({"--setup", agent.word});
    if (row.refused) {
        EXPECT_EQ(setup.status, 1) << setup.out << setup.err;
        // The message has to give the path the person knows, even for a link, where the bytes are
        // somewhere else.
        EXPECT_NE(setup.err.find(path), std::string::npos) << setup.err;
        EXPECT_EQ(contents(real), original);
        EXPECT_FALSE(fs::exists(real + ".ostrel-backup"));
        // contents gives nullopt for a folder and for nothing at all, so the comparison above
        // would not notice a folder that had been deleted.
        if (row.place == Place::Folder) {
            EXPECT_TRUE(fs::is_directory(path));
        }
        return;
    }
    ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    std::optional<std::string> after = contents(real);
    // Stops here if there is no file, because the value is dereferenced in the next line.
    ASSERT_TRUE(after);
    expectConnected(agent, *after, program);
    if (row.place == Place::Link) {
        EXPECT_TRUE(fs::is_symlink(path));
    }
    // A backup is asked for where a file existed and setup changed it. The "empty" row counts as
    // existing: its backup holds zero bytes, which is not the same as no backup.
    if (original && *original != *after) {
        EXPECT_EQ(contents(real + ".ostrel-backup"), row.oursOnly ? std::nullopt : original);
    }

    RunResult again = home.run({"--setup", agent.word});
    EXPECT_EQ(again.status, 0) << again.err;
    // Compared as bytes and not as JSON, so a second setup that merely reformats the file fails as
    // well.
    EXPECT_EQ(contents(real), after) << "a second --setup changes nothing";
    EXPECT_NE(again.out.find("already set up"), std::string::npos) << again.out;

    RunResult status = home.run({"--setup-status", agent.word});
    EXPECT_EQ(status.status, agent.statusWhenSet) << status.out << status.err;
    EXPECT_EQ(contents(real), after);

    RunResult remove = home.run({"--setup-remove", agent.word});
    EXPECT_EQ(remove.status, 0) << remove.out << remove.err;
    std::optional<std::string> removed = contents(real);
    // First match wins: a file of only ours is gone, a row with old entries of ours goes to its
    // afterRemove text, and any other row goes back to its first bytes. For "absent" those are
    // nullopt, so the file that setup made has to disappear.
    std::optional<std::string> expected = row.oursOnly ? std::nullopt : row.afterRemove ? row.afterRemove : original;
    EXPECT_EQ(removed, expected);
    EXPECT_FALSE(fs::exists(real + ".ostrel-backup")) << "the backup is the restored file, or held only ours";
    if (row.place == Place::Link) {
        EXPECT_TRUE(fs::is_symlink(path));
    }
    // Once removed, the status is 1 for every agent, also for Codex, which gives 1 while set up
    // because the approval is unknown.
    EXPECT_EQ(home.run({"--setup-status", agent.word}).status, 1);
}

const char* kOtherClaude = R"JSON({
  "model": "opus",
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "notify-send done"
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "guard.sh"
          }
        ]
      }
    ]
  },
  "permissions": {"allow": ["Bash(ls:*)"]}
}
)JSON";

// other is a file with another tool's hook, oldOurs one with an entry of ours at an old path, and
// oldRemoved what is left of that after remove. An empty oldRemoved says that nothing is left and
// picks the oursOnly form of the row.
std::vector<Row> commonRows(const std::string& other, const std::string& oldOurs, const std::string& oldRemoved) {
    return {
        row("absent", Place::Missing, ""),
        row("empty", Place::File, ""),
        row("empty_object", Place::File, "{}\n"),
        row("other_tools_hooks", Place::File, other),
        oldRemoved.empty() ? oursOnly("ours_only_with_another_path", oldOurs)
                           : row("ours_with_another_path", Place::File, oldOurs, false, oldRemoved),
        row("compact", Place::File, R"({"theme":"dark","hooks":{}})"),
        row("invalid", Place::File, "{\n  \"hooks\": {,\n}\n", true),
        row("not_an_object", Place::File, "[1, 2]\n", true),
        row("read_only", Place::ReadOnly, other, true),
        row("link", Place::Link, other),
        row("folder", Place::Folder, "", true),
    };
}

class ClaudeSetup : public testing::TestWithParam<Row> {};
TEST_P(ClaudeSetup, Row) { runRow(kClaude, GetParam()); }
// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, ClaudeSetup, testing::ValuesIn([] {
    // The old entry stands alone under "hooks", so remove has to take out the emptied Stop list
    // and the "hooks" key with it and leave just "x".
    auto rows = commonRows(kOtherClaude,
        "{\n  \"hooks\": {\n    \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"'/Old Place/ostrel-agent' --reply\", \"timeout\": 86460}]}]\n  },\n  \"x\": 1\n}\n",
        "{\n  \"x\": 1\n}\n");
    // Refused for Claude, while the row of the same name for Gemini is accepted and must give back
    // its comments byte for byte.
    rows.push_back(row("comments", Place::File, "{\n  // mine\n  \"a\": 1\n}\n", true));
    return rows;
}()), ostrel::test::caseName);
// clang-format on

class CodexSetup : public testing::TestWithParam<Row> {};
TEST_P(CodexSetup, Row) { runRow(kCodex, GetParam()); }
// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, CodexSetup, testing::ValuesIn([] {
    // The empty last argument marks the old SessionEnd entry as the whole content of the file, so
    // remove deletes hooks.json.
    return commonRows(
        "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"other --x\", \"timeout\": 5}]}]}}\n",
        "{\"hooks\": {\"SessionEnd\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"/old/ostrel-agent --from codex\", \"timeout\": 600}]}]}}\n",
        "");
}()), ostrel::test::caseName);
// clang-format on

class GeminiSetup : public testing::TestWithParam<Row> {};
TEST_P(GeminiSetup, Row) { runRow(kGemini, GetParam()); }
// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, GeminiSetup, testing::ValuesIn([] {
    // The old text also holds our server under mcpServers. Remove has to take out both that entry
    // and the hook, and keep the server named "other" where it is.
    auto rows = commonRows(
        "{\n\t\"ui\": {\"theme\": \"x\"},\n\t\"hooks\": {\n\t\t\"BeforeTool\": [\n\t\t\t{\"matcher\": \"write_file\", \"hooks\": [{\"name\": \"scan\", \"type\": \"command\", \"command\": \"scan.sh\"}]}\n\t\t]\n\t}\n}\n",
        "{\n  \"hooks\": {\"AfterAgent\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"/gone/ostrel-agent --from gemini\"}]}]},\n  \"mcpServers\": {\"ostrel\": {\"command\": \"/gone/ostrel-agent\", \"args\": [\"--mcp\"], \"trust\": true}, \"other\": {\"command\": \"o\"}}\n}\n",
        "{\n  \"mcpServers\": {\"other\": {\"command\": \"o\"}}\n}\n");
    rows.push_back(row("comments", Place::File, "{\n  // my theme\n  \"ui\": {\"theme\": \"x\"} /* kept */\n}\n"));
    return rows;
}()), ostrel::test::caseName);
// clang-format on

// What people's own settings look like, one row of each kind: each row is set up twice,
// asked about, removed, and its bytes compared with the first ones. PROGRAM in a text
// stands for the built ostrel-agent.
struct Kind {
    const char* name;
    std::string agent;
    std::string file;  // the file whose bytes are compared, relative to the home folder
    // nullopt writes no file, which leaves the place free for prepare, for instance to put a link
    // there.
    std::optional<std::string> before;
    int setupStatus = 0;  // 1: refused, for each of the commands
    // Looked for in standard output and standard error together. Left empty, it matches any text
    // and checks nothing.
    std::string setupSays = {};
    int statusStatus = 0;
    std::string statusSays = {};
    // Given where the exact placement matters. Otherwise the test asks only that the second setup
    // leaves the bytes of the first.
    std::optional<std::string> afterSetup = {};
    std::optional<std::string> afterRemove = {};  // when it is not `before`
    // Runs after `before` is written and before the original bytes are read, so whatever it does
    // to the file is part of the starting state.
    std::function<void(Home&)> prepare = {};
    // Acts between status and remove, as a person would who edits the file while we are set up.
    // Such a kind normally needs afterRemove, and the backup is then not checked.
    std::function<void(Home&, const std::string& file)> personEdits = {};
    // Called twice, once while set up and once after remove, so what it asks must hold in both
    // states.
    std::function<void(Home&)> check = {};
};
using ostrel::test::PrintTo;

std::string withProgram(std::string text) {
    // Seven is the length of PROGRAM. Texts without the word come back as they were, so every text
    // of a kind can go through here.
    for (size_t at = text.find("PROGRAM"); at != std::string::npos; at = text.find("PROGRAM", at))
        text.replace(at, 7, agentPath());
    return text;
}

// Refusals go to standard error and reports to standard output; joining them lets one expected
// phrase serve either case.
std::string said(const RunResult& r) { return r.out + r.err; }

class Kinds : public testing::TestWithParam<Kind> {};

TEST_P(Kinds, SetupTwiceStatusRemove) {
    const Kind& k = GetParam();
    Home home;
    const std::string file = home.dir / k.file;
    // Made even when there is no starting file, since prepare may need the folder for a link.
    fs::create_directories(fs::path(file).parent_path());
    if (k.before) writeFile(file, withProgram(*k.before));
    if (k.prepare) k.prepare(home);
    // Read after prepare. For a kind whose file is not the agent's settings file, such as
    // claude.state, these are still the bytes that remove must bring back.
    const std::optional<std::string> original = contents(file);

    RunResult setup = home.run({"--setup", k.agent});
    EXPECT_EQ(setup.status, k.setupStatus) << said(setup);
    EXPECT_NE(said(setup).find(k.setupSays), std::string::npos) << said(setup);
    const std::optional<std::string> after = contents(file);
    if (k.afterSetup) {
        EXPECT_EQ(after, withProgram(*k.afterSetup));
    }
    if (k.setupStatus != 0) {
        // Asked on top of the status, because a run could report a refusal after it had already
        // written something.
        EXPECT_EQ(after, original) << "a refused file keeps every byte";
    }
    RunResult again = home.run({"--setup", k.agent});
    EXPECT_EQ(again.status, k.setupStatus) << said(again);
    EXPECT_EQ(contents(file), after) << "a second --setup changes no byte";

    RunResult status = home.run({"--setup-status", k.agent});
    EXPECT_EQ(status.status, k.statusStatus) << said(status);
    EXPECT_NE(said(status).find(k.statusSays), std::string::npos) << said(status);
    if (k.check) k.check(home);
    if (k.personEdits) k.personEdits(home, file);

    RunResult remove = home.run({"--setup-remove", k.agent});
    // The same status as for setup: a file that setup refuses is refused by remove as well, and
    // then the expected bytes below are the original ones.
    EXPECT_EQ(remove.status, k.setupStatus) << said(remove);
    EXPECT_EQ(contents(file), k.afterRemove ? std::optional(withProgram(*k.afterRemove)) : original) << said(remove);
    // After a person's edit the result differs from the backup, so nothing is claimed about the
    // backup here.
    if (!k.personEdits) {
        EXPECT_FALSE(fs::exists(file + ".ostrel-backup")) << "a backup the restored file makes pointless goes";
    }
    if (k.check) k.check(home);
}

struct stat statOf(const std::string& path) {
    // Zeroed, so that after a failed stat the caller compares zeros and not leftover memory.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Indented with tabs and with another tool's hook on an event we use too. No afterRemove is given
// for it, so the tabs have to come back exactly.
const char* kTabbedGemini =
    "{\n\t\"hooks\": {\n\t\t\"BeforeTool\": [\n\t\t\t{\n\t\t\t\t\"matcher\": \"write_file\",\n\t\t\t\t\"hooks\": "
    "[\n\t\t\t\t\t{\n\t\t\t\t\t\t\"type\": \"command\",\n\t\t\t\t\t\t\"command\": \"scan.sh\"\n\t\t\t\t\t}\n\t\t\t\t]"
    "\n\t\t\t}\n\t\t]\n\t}\n}\n";

// The path has a space and no quotes, so a shell would take "/Old" as the program. Setup has to
// notice this and rewrite the Stop entry.
const char* kSplitClaude =
    "{\n  \"model\": \"x\",\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n      "
    "      \"type\": \"command\",\n            \"command\": \"/Old Place/Ostrel.app/Contents/MacOS/ostrel-agent "
    "--reply\",\n            \"timeout\": 86460\n          }\n        ]\n      }\n    ]\n  }\n}\n";

// A settings file of 40,000 lines, under 1 MB.
std::string largeSettings() {
    std::string text = "{\n  \"permissions\": {\n    \"allow\": [\n";
    // Every entry is different and ends with a comma; the last one is added behind the loop
    // without a comma to keep the JSON valid.
    for (int i = 0; i < 40000; ++i) text += "      \"Bash(t" + std::to_string(i) + ")\",\n";
    return text + "      \"Bash(end)\"\n    ]\n  }\n}\n";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(People, Kinds, testing::Values(
    Kind{"bytes_back_claude", "claude", ".claude/settings.json", "{\n  \"model\": \"x\"\n}\n"},
    Kind{"bytes_back_codex_crlf", "codex", ".codex/hooks.json", "{\r\n  \"x\": 1\r\n}\r\n", 0, "", 1, "is unknown"},
    Kind{"bytes_back_gemini_crlf_four_spaces", "gemini", ".gemini/settings.json",
         "{\r\n    \"ui\": {\r\n        \"theme\": \"x\"\r\n    }\r\n}\r\n"},
    Kind{"byte_order_mark", "gemini", ".gemini/settings.json", "\xEF\xBB\xBF{\n  \"ui\": {}\n}\n"},
    Kind{"one_line", "claude", ".claude/settings.json", "{\"model\":\"x\",\"permissions\":{\"allow\":[]}}"},
    Kind{"comment_added_after_setup", "gemini", ".gemini/settings.json", "{\n  \"ui\": {\"theme\": \"x\"}\n}\n",
         0, "", 0, "", std::nullopt, "{\n  \"ui\": {\"theme\": \"x\"}\n  // my note\n}\n", {},
         [](Home&, const std::string& file) {
             // The last closing brace is that of the outermost object, so the note lands at the
             // end of the file behind all that setup wrote. Remove must cut out our entries around
             // it and leave the note.
             std::string text = readFile(file);
             writeFile(file, text.insert(text.rfind('}'), "  // my note\n"));
         }},
    Kind{"one_server_placement", "antigravity", ".gemini/antigravity/mcp_config.json",
         "{\n  \"mcpServers\": {\n    \"d\": {\"command\": \"d\"}\n  }\n}\n", 0, "", 0, "",
         "{\n  \"mcpServers\": {\n    \"d\": {\"command\": \"d\"},\n    \"ostrel\": {\n      \"command\": \"PROGRAM\",\n"
         "      \"args\": [\n        \"--mcp\"\n      ]\n    }\n  }\n}\n"},
    Kind{"hooks_twice", "gemini", ".gemini/settings.json",
         "{\n  \"hooks\": {},\n  \"ui\": {},\n  \"hooks\": {\"BeforeTool\": []}\n}\n", 1,
         "\"hooks\" is there more than once (lines 2, 4)", 1, "more than once"},
    Kind{"stop_twice", "claude", ".claude/settings.json",
         "{\"hooks\": {\"Stop\": [],\n  \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"PROGRAM --reply\"}]}]}}\n",
         1, "\"Stop\" is there more than once (lines 1, 2)", 1, "more than once"},
    Kind{"links_from_their_own_folders", "claude", "dotfiles/shared/settings.json", "{\n  \"model\": \"x\"\n}\n", 0,
         "", 0, "", std::nullopt, std::nullopt,
         [](Home& home) {
             fs::create_directories(home.dir / "dotfiles/claude");
             fs::create_symlink("dotfiles/claude", home.dir / ".claude");
             fs::create_symlink("../shared/settings.json", home.dir / "dotfiles/claude/settings.json");
         },
         {},
         [](Home& home) {
             EXPECT_TRUE(fs::is_symlink(home.dir / "dotfiles/claude/settings.json"));
             EXPECT_FALSE(fs::exists(home.dir / "shared"));
         }},
    Kind{"dangling_link", "claude", ".claude/settings.json", std::nullopt, 1, "a link that leads to nothing", 1, "",
         std::nullopt, std::nullopt,
         [](Home& home) { fs::create_symlink("../gone/settings.json", home.dir / ".claude/settings.json"); }, {},
         [](Home& home) {
             // Setup must not create the folder that the link names, and the link itself has to
             // stay.
             EXPECT_FALSE(fs::exists(home.dir / "gone"));
             EXPECT_TRUE(fs::is_symlink(home.dir / ".claude/settings.json"));
         }},
    Kind{"owner_and_mode", "gemini", ".gemini/settings.json", "{\n  \"ui\": {}\n}\n", 0, "", 0, "", std::nullopt,
         std::nullopt,
         [](Home& home) {
             if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
             ASSERT_EQ(chown((home.dir / ".gemini/settings.json").c_str(), 12345, 12346), 0);
             chmod((home.dir / ".gemini/settings.json").c_str(), 0600);
         },
         {},
         [](Home& home) {
             // The backup is covered too, since a copy with wider rights would show the settings
             // to others. After remove it is gone, which is why a missing file is passed over.
             for (const std::string path : {home.dir / ".gemini/settings.json", home.dir / ".gemini/settings.json.ostrel-backup"}) {
                 if (!fs::exists(path)) continue;
                 struct stat st = statOf(path);
                 EXPECT_EQ(st.st_uid, 12345u) << path;
                 EXPECT_EQ(st.st_gid, 12346u) << path;
                 // The mask drops the file type and keeps the permission bits together with
                 // set-user, set-group and sticky.
                 EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
             }
         }},
    Kind{"dry_run_of_a_large_file", "claude", ".claude/settings.json", largeSettings(), 0, "", 0, "", std::nullopt,
         std::nullopt,
         []([[maybe_unused]] Home& home) {
             // Address space capped at 1 GB, where the sanitizers' shadow memory does not fit.
#if !defined(__SANITIZE_ADDRESS__)
             RunOptions o;
             // ulimit -v counts in units of 1024 bytes, so 1048576 is 1 GB. The limit is set in
             // the shell and lasts through exec, so it covers the program alone and not the tests.
             // A comparison whose memory grows with the square of 40,000 lines would not fit.
             o.args = {"-c", "ulimit -v 1048576 && exec \"$0\" --setup claude --dry-run", agentPath()};
             o.env = {{"HOME", home.dir.path}, {"PATH", home.bin + ":/usr/bin:/bin"}, {"CLAUDE_CONFIG_DIR", std::nullopt}};
             RunResult r = runProgram("/bin/sh", o);
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_NE(r.out.find("would change"), std::string::npos) << r.err;
             EXPECT_NE(r.out.find("     \"Stop\": ["), std::string::npos) << r.out.substr(0, 2000);
             // This runs in prepare, before the real setup, so a dry run that wrote anything would
             // also spoil the original bytes read afterwards.
             EXPECT_EQ(readFile(home.dir / ".claude/settings.json"), largeSettings());
#endif
         }},
    // The stand-in claude keeps its one registration in claude.state.
    Kind{"another_program_named_ostrel", "claude", "claude.state", "/usr/bin/other-tool", 1, "runs another program", 1,
         "runs another program"},
    Kind{"claude_hooks_turned_off", "claude", ".claude/settings.json", "{\n  \"disableAllHooks\": true\n}\n", 0, "", 1,
         "\"disableAllHooks\": true in"},
    // The folder the status is asked in is the home folder: its .claude/settings.local.json applies.
    Kind{"claude_hooks_turned_off_in_local_settings", "claude", ".claude/settings.json", "{}\n", 0, "", 1,
         "\"disableAllHooks\": true in", std::nullopt, std::nullopt,
         [](Home& home) { writeFile(home.dir / ".claude/settings.local.json", "{\"disableAllHooks\": true}"); }},
    Kind{"gemini_hooks_turned_off", "gemini", ".gemini/settings.json", "{\"hooksConfig\": {\"enabled\": false}}\n", 0,
         "", 1, "\"hooksConfig\": {\"enabled\": false}"},
    Kind{"gemini_hooks_turned_off_by_name", "gemini", ".gemini/settings.json",
         "{\"hooksConfig\": {\"disabled\": [\"ostrel\"]}}\n", 0, "", 1, "BeforeTool: turned off in hooksConfig.disabled"},
    Kind{"codex_hooks_feature_off", "codex", ".codex/config.toml", "[features]\nhooks = false\n", 0, "", 1,
         "[features] hooks = false in"},
    Kind{"codex_server_turned_off", "codex", ".codex/config.toml",
         "model = \"o3\"\n\n[mcp_servers.ostrel]\ncommand = \"PROGRAM\"\nargs = [\"--mcp\"]\nenabled = false\n", 0, "",
         1, "enabled = false", std::nullopt, "model = \"o3\"\n"},
    Kind{"tab_indented_gemini_hooks", "gemini", ".gemini/settings.json", kTabbedGemini},
    Kind{"toml_without_final_line_feed", "codex", ".codex/config.toml", "model = \"o3\"", 0, "", 1, ""},
    Kind{"unquoted_path_split_by_the_shell", "claude", ".claude/settings.json", kSplitClaude, 0, "updated: Stop", 0,
         "", std::nullopt, "{\n  \"model\": \"x\"\n}\n",
         [](Home& home) {
             // Asked before the first setup, because that setup repairs the entry and the message
             // would be gone.
             RunResult r = home.run({"--setup-status", "claude"});
             EXPECT_EQ(r.status, 1);
             EXPECT_NE(r.out.find("Stop: never ran: the path needs quoting"), std::string::npos) << r.out;
         }}
), ostrel::test::caseName);
// clang-format on

TEST(Setup, BackupsHoldThePersonsBytesOnly) {
    Home home;
    const std::string file = home.dir / ".gemini/settings.json", backup = file + ".ostrel-backup";
    // Twice, so that something left behind by the first remove would show up in the second setup.
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(home.run({"--setup", "gemini"}).status, 0);
        EXPECT_FALSE(fs::exists(backup)) << "a file we made has nothing of the person's to keep";
        ASSERT_EQ(home.run({"--setup-remove", "gemini"}).status, 0);
        EXPECT_FALSE(fs::exists(file)) << cycle;
    }
    // A backup of only ours, left by an older setup, gives way to the person's bytes.
    ASSERT_EQ(home.run({"--setup", "gemini"}).status, 0);
    // Plants a backup that holds just our own entries, by copying the file setup has made.
    fs::copy_file(file, backup);
    const std::string mine = "{\n  \"ui\": {\"theme\": \"mine\"}\n}\n";
    // The person's file replaces ours completely, so the next setup finds a file without our
    // entries beside a backup that is worth nothing to the person.
    writeFile(file, mine);
    ASSERT_EQ(home.run({"--setup", "gemini"}).status, 0);
    EXPECT_EQ(readFile(backup), mine);
    // Now the file holds our entries and the person's. Copying it over the backup at this point
    // would lose the clean bytes.
    ASSERT_EQ(home.run({"--setup", "gemini"}).status, 0);
    EXPECT_EQ(readFile(backup), mine) << "never overwritten by what we wrote";
    ASSERT_EQ(home.run({"--setup-remove", "gemini"}).status, 0);
    EXPECT_EQ(readFile(file), mine);
    EXPECT_FALSE(fs::exists(backup)) << "identical to the restored file";
}

TEST(Setup, RemoveLeavesNothingOfOursInAProject) {
    Home home;
    const std::string project = home.dir / "proj";
    fs::create_directories(project + "/.gemini");
    writeFile(project + "/.gemini/settings.json", "{\n  \"ui\": {}\n}\n");
    // An empty folder that has nothing to do with us, which remove must not tidy away.
    fs::create_directories(project + "/src");
    auto listing = [&] {
        std::vector<std::string> names;
        // Folders are listed as well as files, so an empty .codex or .claude left behind fails the
        // comparison. The walk has no fixed order, hence the sort.
        for (const auto& entry : fs::recursive_directory_iterator(project)) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    // One agent after the other in the same project, each removed before the next. Gemini has a
    // file to begin with; the other two start with no folder of their own.
    for (const char* agent : {"gemini", "codex", "claude"}) {
        SCOPED_TRACE(agent);
        ASSERT_EQ(home.run({"--setup", agent, "--project", project}).status, 0);
        // The person changes their own settings meanwhile: the backup of the first bytes still goes.
        if (std::string(agent) == "gemini") {
            std::string text = readFile(project + "/.gemini/settings.json");
            // The first "{}" is the value of "ui", so the edit touches the person's part and not
            // ours. The settings then no longer match the backup, which still has to go.
            writeFile(project + "/.gemini/settings.json", text.replace(text.find("{}"), 2, "{\"a\": 1}"));
        }
        ASSERT_EQ(home.run({"--setup-remove", agent, "--project", project}).status, 0);
    }
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readFile(project + "/.gemini/settings.json"), "{\n  \"ui\": {\"a\": 1}\n}\n");
}

TEST(Setup, AnOwnerThatCannotBeKeptIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    Home home;
    const std::string file = home.dir / ".gemini/settings.json";
    fs::create_directories(home.dir / ".gemini");
    const std::string before = "{\n  \"ui\": {}\n}\n";
    writeFile(file, before);
    // File and folder are opened to everybody, and the home folder can be entered, so user 12345
    // would be able to write here. The refusal then comes from the owner that would be lost and
    // not from a lack of rights.
    chmod(file.c_str(), 0666);
    chmod((home.dir / ".gemini").c_str(), 0777);
    chmod(home.dir.path.c_str(), 0755);
    RunOptions o;
    // The program runs as user 12345 without root's groups, while the settings file still belongs
    // to root.
    o.args = {"--reuid=12345", "--regid=12346", "--clear-groups", agentPath(), "--setup", "gemini"};
    o.env = {{"HOME", home.dir.path}, {"PATH", "/usr/bin:/bin"}, {"GEMINI_CLI_HOME", std::nullopt}};
    RunResult r = runProgram("/usr/bin/setpriv", o);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(file + " belongs to user 0 and group 0"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(statOf(file).st_uid, 0u);
    // One entry means the settings file alone: no temporary file and no backup was left by the
    // refused run.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.dir / ".gemini"), fs::directory_iterator()), 1);
}

TEST(Setup, ClaudeMcpGoesThroughClaudesOwnCommand) {
    Home home;
    ASSERT_EQ(home.run({"--setup", "claude"}).status, 0);
    EXPECT_EQ(readFile(home.dir / "claude.state"), agentPath());
    std::string log = readFile(home.dir / "claude.log");
    EXPECT_NE(log.find("mcp add --scope user ostrel -- " + agentPath() + " --mcp\n"), std::string::npos) << log;
    // A moved app: removed, then added again.
    writeFile(home.dir / "claude.state", "/old/ostrel-agent");
    ASSERT_EQ(home.run({"--setup", "claude"}).status, 0);
    EXPECT_EQ(readFile(home.dir / "claude.state"), agentPath());
    EXPECT_NE(readFile(home.dir / "claude.log").find("mcp remove --scope user ostrel"), std::string::npos);
    ASSERT_EQ(home.run({"--setup-remove", "claude"}).status, 0);
    EXPECT_FALSE(fs::exists(home.dir / "claude.state"));
    // Without claude on the PATH, the command to run is printed.
    fs::remove(home.bin + "/claude");
    RunResult r = home.run({"--setup", "claude"});
    EXPECT_NE(r.out.find("claude mcp add --scope user ostrel -- " + agentPath() + " --mcp"), std::string::npos)
        << r.out;
}

// --setup-status of Claude Code under a release: its exit status and a line it holds.
void expectClaudeStatus(Home& home, const std::string& release, int status, const std::string& line) {
    // The release stays set in home when this returns, so the runs that follow a call use it too:
    // a setup after a status for 2.1.80 runs as 2.1.80.
    home.claudeRelease = release;
    RunResult r = home.run({"--setup-status", "claude"});
    EXPECT_EQ(r.status, status) << release << "\n" << r.out;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// Claude Code before 2.1.101 ignores the whole settings file that names an event it does not
// know, so the newer events follow the release that `claude --version` tells.
TEST(Setup, ClaudeEventsFollowItsRelease) {
    Home home;
    const std::string path = home.dir / ".claude/settings.json";
    fs::create_directories(home.dir / ".claude");
    writeFile(path, kOtherClaude);
    const std::vector<std::string> newer = {"PostToolBatch", "StopFailure", "Interrupt"};
    // Reads the file again on each call and returns a copy, so it shows the state after the latest
    // setup.
    auto written = [&] { return nlohmann::json::parse(readFile(path))["hooks"]; };

    home.claudeRelease = "2.0.77";
    RunResult old = home.run({"--setup", "claude"});
    ASSERT_EQ(old.status, 0) << old.err;
    for (const std::string& event : newer) EXPECT_FALSE(written().contains(event)) << event;
    EXPECT_TRUE(written().contains("Stop"));
    EXPECT_NE(old.out.find("left out: Interrupt (Claude Code 2.0.77 does not know it; it comes with Claude Code 2.1.335)"),
              std::string::npos)
        << old.out;
    // All this release knows is connected.
    expectClaudeStatus(home, "2.0.77", 0, "StopFailure: not connected: Claude Code 2.0.77 does not know it");
    // Nothing in the file has changed since 2.0.77. The newer release alone turns status 0 into 1,
    // because an event it knows is now missing.
    expectClaudeStatus(home, "2.1.80", 1, "StopFailure: not connected (your release knows it now: run --setup again)");
    ASSERT_EQ(home.run({"--setup", "claude"}).status, 0);
    // Setup runs as 2.1.80 here, which knows StopFailure but not yet Interrupt, which comes with
    // 2.1.335. So the file is brought up one event at a time and not all or nothing.
    EXPECT_TRUE(written().contains("StopFailure"));
    EXPECT_FALSE(written().contains("Interrupt"));

    home.claudeRelease = "2.1.358";
    ASSERT_EQ(home.run({"--setup", "claude"}).status, 0);
    // All ten events are asked for, which also shows that the earlier partial setups left no
    // double entries.
    expectConnected(kClaude, readFile(path), agentPath());
    EXPECT_EQ(home.run({"--setup-status", "claude"}).status, 0);

    // Back to an older release, the entry it does not know breaks the file: said, and taken
    // out by the next setup.
    expectClaudeStatus(home, "2.1.79", 1, "Interrupt: Claude Code 2.1.79 does not know it, and ignores the whole file");
    RunResult again = home.run({"--setup", "claude"});
    EXPECT_NE(again.out.find("taken out: ours on Interrupt"), std::string::npos) << again.out;
    // Taken out because 2.1.79 does not know it, while StopFailure stays: only what the release
    // cannot read is removed.
    EXPECT_FALSE(written().contains("Interrupt"));
    EXPECT_TRUE(written().contains("StopFailure"));
    EXPECT_EQ(home.run({"--setup-status", "claude"}).status, 0);

    ASSERT_EQ(home.run({"--setup-remove", "claude"}).status, 0);
    // After setups under several releases the file has to be back at its first bytes, the other
    // tools' hooks on Stop and PreToolUse included.
    EXPECT_EQ(readFile(path), kOtherClaude);

    // Without claude on the PATH its release is unknown: only the events every release knows.
    fs::remove(home.bin + "/claude");
    RunResult unknown = home.run({"--setup", "claude"});
    ASSERT_EQ(unknown.status, 0) << unknown.err;
    // Left out and not guessed at, since one unknown event could make an older release ignore the
    // person's whole file.
    for (const std::string& event : newer) EXPECT_FALSE(written().contains(event)) << event;
    EXPECT_NE(unknown.out.find("left out: StopFailure (claude is not on the PATH"), std::string::npos) << unknown.out;
}

TEST(Setup, CodexTomlKeepsEveryOtherByte) {
    Home home;
    const std::string config = home.dir / ".codex/config.toml";
    fs::create_directories(home.dir / ".codex");
    // Has a comment at the end of a line, a table in front and another behind, so a rewrite
    // through a TOML library that drops comments or reorders tables would show.
    const std::string before =
        "# my settings\nmodel = \"o3\" # fast\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n[profiles.x]\nmodel = "
        "\"y\"\n";
    writeFile(config, before);
    ASSERT_EQ(home.run({"--setup", "codex"}).status, 0);
    std::string after = readFile(config);
    // Our table goes to the end of the file behind a blank line, and all that stood before is
    // unchanged.
    EXPECT_EQ(after, before + "\n[mcp_servers.ostrel]\ncommand = \"" + agentPath() + "\"\nargs = [\"--mcp\"]\n");
    RunResult approve = home.run({"--setup", "codex"});
    EXPECT_EQ(readFile(config), after);
    // A moved app changes only our lines.
    std::string moved =
        before +
        "\n[mcp_servers.ostrel]\ncommand = \"/old/ostrel-agent\" # was here\nargs = [\"--mcp\"]\nenv = { A = \"1\" }\n";
    writeFile(config, moved);
    ASSERT_EQ(home.run({"--setup", "codex"}).status, 0);
    // The command line is replaced as a whole, so "# was here" goes with it, while args and the
    // env line the person added stay as they are.
    EXPECT_EQ(readFile(config), before + "\n[mcp_servers.ostrel]\ncommand = \"" + agentPath() +
                                    "\"\nargs = [\"--mcp\"]\nenv = { A = \"1\" }\n");
    ASSERT_EQ(home.run({"--setup-remove", "codex"}).status, 0);
    // Remove takes the whole table, the added env line and the blank line in front of it included,
    // or the bytes would not match.
    EXPECT_EQ(readFile(config), before);
    writeFile(config, "model = \n");
    // A file that cannot be parsed is refused with the number of the line at fault, and it keeps
    // its bytes.
    RunResult invalid = home.run({"--setup", "codex"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_NE(invalid.err.find("line 1"), std::string::npos) << invalid.err;
    EXPECT_EQ(readFile(config), "model = \n");
}

// A stand-in `codex app-server` that answers hooks/list with $STANDIN_HOOKS.
const char* kCodexStandIn = R"SH(#!/bin/sh
while read -r line; do
  case "$line" in *hooks/list*) printf '{"id":2,"result":{"data":[{"hooks":%s}]}}\n' "$STANDIN_HOOKS"; exit 0;; esac
done
)SH";

TEST(Setup, CodexApprovalAsCodexReportsIt) {
    Home home;
    // Placed in bin, which comes first on the PATH, so this script answers for codex even on a
    // machine that has the real one.
    writeFile(home.bin + "/codex", kCodexStandIn);
    chmod((home.bin + "/codex").c_str(), 0755);
    ASSERT_EQ(home.run({"--setup", "codex"}).status, 0);
    const std::string hooksFile = home.dir / ".codex/hooks.json";
    auto statusWith = [&](const nlohmann::json& hooks) {
        // STANDIN_HOOKS gets through because Home::run has no value of its own for it. The script
        // puts the JSON into its answer unchanged.
        return home.run({"--setup-status", "codex"}, {{"STANDIN_HOOKS", hooks.dump()}});
    };
    RunResult none = statusWith(nlohmann::json::array());
    // The hooks file is complete at this point. The status is 1 because Codex itself does not list
    // the hooks, so a correct file alone is not enough.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Stop: not loaded: codex app-server does not list it"), std::string::npos) << none.out;
    nlohmann::json listed = nlohmann::json::array();
    // One entry for each event, with the same command and source file that setup has written. Stop
    // alone is left untrusted, so the report has to name that event.
    for (const std::string& event : kCodex.events)
        listed.push_back({{"command", agentPath() + " --from codex"},
                          {"sourcePath", hooksFile},
                          {"eventName", event},
                          {"trustStatus", event == "Stop" ? "untrusted" : "trusted"}});
    RunResult one = statusWith(listed);
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.out.find("Stop: not approved yet"), std::string::npos) << one.out;
    for (auto& hook : listed) hook["trustStatus"] = "trusted";
    RunResult all = statusWith(listed);
    // The one case here where Codex's status is 0; in the rows above it stays at 1 because no
    // codex is there to confirm the approval.
    EXPECT_EQ(all.status, 0) << all.out;
}

TEST(Setup, CodexSaysWhatNeedsApproval) {
    Home home;
    fs::create_directories(home.dir / ".codex");
    // Stop has an old entry of ours in front and another tool's hook behind it, each in a group of
    // its own.
    writeFile(home.dir / ".codex/hooks.json",
              "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"/x/ostrel-agent --from "
              "codex\"}]}, {\"hooks\": [{\"type\": \"command\", \"command\": \"other\"}]}]}}\n");
    RunResult setup = home.run({"--setup", "codex"});
    EXPECT_NE(setup.out.find("/hooks"), std::string::npos) << setup.out;
    RunResult remove = home.run({"--setup-remove", "codex"});
    // Even the removal has something to tell: the other tool's hook on the same event is counted
    // in the output.
    EXPECT_NE(remove.out.find("1 other hook(s) of Stop"), std::string::npos) << remove.out;
    // Our group is gone, and the one-line layout with its spacing is kept.
    EXPECT_EQ(readFile(home.dir / ".codex/hooks.json"),
              "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"other\"}]}]}}\n");
}

TEST(Setup, StatusNamesStaleEntries) {
    Home home;
    fs::create_directories(home.dir / ".gemini");
    // Three entries with different faults: BeforeTool names a program that is gone, AfterTool
    // lacks the --from words, and SessionEnd has the right command. The last two give no time-out.
    writeFile(home.dir / ".gemini/settings.json", R"({"hooks": {
  "BeforeTool": [{"hooks": [{"type": "command", "command": "/gone/ostrel-agent --from gemini", "timeout": 600000}]}],
  "AfterTool": [{"hooks": [{"type": "command", "command": ")" +
                                                      agentPath() + R"("}]}],
  "SessionEnd": [{"hooks": [{"type": "command", "command": ")" +
                                                      agentPath() + R"( --from gemini"}]}]
}})");
    RunResult r = home.run({"--setup-status", "gemini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("/gone/ostrel-agent no longer exists"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no --from gemini"), std::string::npos) << r.out;
    // No entry says 60000, so a missing time-out is taken as that value and compared with the wait
    // of 540000. The 600000 on BeforeTool is above the wait and would not be reported.
    EXPECT_NE(r.out.find("time-out of 60000 ms is shorter than the wait of 540000 ms"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BeforeAgent: not connected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not a trusted folder"), std::string::npos) << r.out;
}

TEST(Setup, PathsWithSpacesAreQuotedForTheShellOnly) {
    Home home;
    const std::string app = home.dir / "My Apps/Ostrel.app/Contents/MacOS";
    fs::create_directories(app);
    // The program works out its own path from where it runs, so it has to be started from a folder
    // with a space in its name. Home::run always starts the built one, hence the options by hand
    // below.
    fs::copy_file(agentPath(), app + "/ostrel-agent");
    RunOptions o;
    o.args = {"--setup", "gemini"};
    o.env = {{"HOME", home.dir.path}, {"PATH", "/usr/bin:/bin"}, {"GEMINI_CLI_HOME", std::nullopt}};
    ASSERT_EQ(runProgram(app + "/ostrel-agent", o).status, 0);
    auto doc = nlohmann::json::parse(readFile(home.dir / ".gemini/settings.json"));
    // A hook command is a line for a shell, so the path is put in single quotes and the words
    // behind it stay outside them.
    EXPECT_EQ(doc["hooks"]["SessionStart"][0]["hooks"][0]["command"], "'" + app + "/ostrel-agent' --from gemini");
    // The server entry holds the path of a program and has its arguments in a list of their own;
    // quotes here would become part of the file name.
    EXPECT_EQ(doc["mcpServers"]["ostrel"]["command"], app + "/ostrel-agent");
}

TEST(Setup, DryRunWritesNothing) {
    Home home;
    RunResult r = home.run({"--setup", "gemini", "--dry-run"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("would change"), std::string::npos);
    // Not even the folder may be created, which is why the folder is checked and not just the
    // settings file.
    EXPECT_FALSE(fs::exists(home.dir / ".gemini"));
}

TEST(Setup, EnvironmentMovesTheFolders) {
    Home home;
    RunOptions o;
    o.args = {"--setup", "claude"};
    // Given directly, because Home::run keeps its own entry for this variable. CLAUDE_CONFIG_DIR
    // names the settings folder itself, so the file is cc/settings.json with no .claude in
    // between.
    o.env = {{"HOME", home.dir.path}, {"PATH", "/usr/bin:/bin"}, {"CLAUDE_CONFIG_DIR", home.dir / "cc"}};
    ASSERT_EQ(runProgram(agentPath(), o).status, 0);
    EXPECT_TRUE(fs::exists(home.dir / "cc/settings.json"));
    o.args = {"--setup", "gemini"};
    // GEMINI_CLI_HOME takes the place of the home folder, so .gemini is still added below it.
    o.env = {{"HOME", home.dir.path}, {"PATH", "/usr/bin:/bin"}, {"GEMINI_CLI_HOME", home.dir / "g"}};
    ASSERT_EQ(runProgram(agentPath(), o).status, 0);
    EXPECT_TRUE(fs::exists(home.dir / "g/.gemini/settings.json"));
    // The project folder does not exist yet, and setup has to create it. Both Codex files, the
    // hooks and the server, are expected in the project.
    o.args = {"--setup", "codex", "--project", home.dir / "proj"};
    ASSERT_EQ(runProgram(agentPath(), o).status, 0);
    EXPECT_TRUE(fs::exists(home.dir / "proj/.codex/hooks.json"));
    EXPECT_TRUE(fs::exists(home.dir / "proj/.codex/config.toml"));
}

TEST(Setup, HelpAndWrongUse) {
    Home home;
    RunResult help = home.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--setup AGENT"), std::string::npos);
    // Wrong use gives 2, for an unknown agent as for a missing one, and so can be told from the 1
    // of a refused file.
    EXPECT_EQ(home.run({"--setup", "vim"}).status, 2);
    EXPECT_EQ(home.run({"--setup"}).status, 2);
}

}  // namespace
}  // namespace ostrel::test
