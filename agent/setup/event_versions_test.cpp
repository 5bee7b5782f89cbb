/*
 * Checks the parsing of versions, the comparison behind releaseKnows, and then the real table of
 * agents against both. The first two tests use fixed texts and rows; the last walks kAgentRows, so
 * a new row there is checked without a change here.
 */
#include "agent/setup/event_versions.h"

#include <gtest/gtest.h>

namespace ostrel::setup {
namespace {

struct VersionText {
    const char* text;
    std::optional<Release> release;
};

TEST(EventVersions, ReadsTheReleaseOfAVersionText) {
    const VersionText cases[] = {
        {"2.1.358 (Claude Code)\n", Release{2, 1, 358}},
        {"codex-cli 0.177.4\n", Release{0, 177, 4}},
        {"v2.0.77", Release{2, 0, 77}},
        {"2.1.5-beta.1", Release{2, 1, 5}},
        {"0.72", Release{0, 72}},
        {"warning: 3 files\n2.1.90 (Claude Code)", Release{2, 1, 90}},  // a lone number is no version
        {"99999999999999999999.1 2.1.0", Release{2, 1, 0}},             // nor one too large to hold
        {"", std::nullopt},
        {"Claude Code", std::nullopt},
        {"7", std::nullopt},
        {"2.", std::nullopt},
        {"codex-cli0.177.4", std::nullopt},
    };
    for (const VersionText& c : cases) EXPECT_EQ(parseRelease(c.text), c.release) << c.text;
}

TEST(EventVersions, AnEventIsKnownFromItsFirstReleaseOn) {
    const common::HookEventRow old{"Stop", false, "", 600, 540};
    const common::HookEventRow newer{"StopFailure", false, "", 600, 540, "2.1.78"};
    EXPECT_TRUE(releaseKnows(old, std::nullopt));
    EXPECT_TRUE(releaseKnows(old, Release{0, 1}));
    EXPECT_FALSE(releaseKnows(newer, std::nullopt)) << "a release that cannot be told gets no newer event";
    // Around 2.1.78: {2, 1} counts as 2.1.0 and is older, {2, 1, 78, 0} is equal, and {2, 1, 100}
    // is newer because 100 and 78 compare as numbers, not as text.
    struct {
        Release release;
        bool knows;
    } const cases[] = {{{2, 1, 77}, false},   {{2, 1}, false},     {{2, 0, 99}, false}, {{2, 1, 78}, true},
                       {{2, 1, 78, 0}, true}, {{2, 1, 100}, true}, {{2, 2}, true},      {{10, 0, 0}, true}};
    for (const auto& c : cases) EXPECT_EQ(releaseKnows(newer, c.release), c.knows) << releaseText(c.release);
}

TEST(EventVersions, TheReleaseKnowingAllIsTheNewestFirstRelease) {
    for (const common::AgentRow& agent : common::kAgentRows) {
        SCOPED_TRACE(agent.word);
        Release all = releaseKnowingAll(agent);
        for (const common::HookEventRow& event : agent.setup.events) {
            EXPECT_TRUE(releaseKnows(event, all)) << event.name;
            // Names the cause when a first release in the table can't be read, which makes the
            // check above fail too.
            EXPECT_TRUE(event.firstRelease.empty() || parseRelease(event.firstRelease)) << event.name;
        }
        EXPECT_EQ(hasNewerEvents(agent), !all.empty());
        if (hasNewerEvents(agent)) {
            // installedRelease gives nothing for an empty program name, so the newer events of
            // such an agent would never count as known.
            EXPECT_FALSE(agent.setup.program.empty()) << "a release is told by the agent's own program";
        }
    }
}

}  // namespace
}  // namespace ostrel::setup
