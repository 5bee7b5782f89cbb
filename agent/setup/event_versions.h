#pragma once
// Which hook events the agent's installed release knows. An older Claude Code ignores a
// whole settings file that names a hook event it does not know: every hook in it, and all
// else the person keeps there. So an event newer than the release is not written, and the
// status says when an update of the agent brings one to connect.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/common/agents.h"

namespace ostrel::setup {

// The numbers of a version, most significant first.
using Release = std::vector<long>;

// The first version a text holds, as a program's --version prints it ("2.1.358 (Claude
// Code)", "codex-cli 0.177.4"): a word of numbers joined by dots. Nothing when it holds none.
std::optional<Release> parseRelease(std::string_view text);

std::string releaseText(const Release& release);

// Whether a release knows the event. An event without a first release is known to all; a
// newer one only to a release that could be read and is not older than its first.
bool releaseKnows(const common::HookEventRow& event, const std::optional<Release>& release);

// The first release that knows every event of the agent (what the README shows).
Release releaseKnowingAll(const common::AgentRow& agent);

// Whether some event of the agent is newer than some of its releases.
bool hasNewerEvents(const common::AgentRow& agent);

// Why an event the release does not know is left out, for the person: which release knows
// it, or that the release could not be told.
std::string unknownEventReason(const common::AgentRow& agent, const common::HookEventRow& event,
                               const std::optional<Release>& release);

// The release of the agent's program on the PATH, by its own --version; nothing when it is
// not there, or says no version in time.
std::optional<Release> installedRelease(const common::AgentRow& agent);

}  // namespace ostrel::setup
