#pragma once
// The command lines that connect an agent to ostrel-agent, and recognising ours.

#include <string>
#include <string_view>

#include "agent/common/agents.h"

namespace ostrel::setup {

// The path as one word for /bin/sh: unchanged when it holds only characters the shell
// takes literally, else in single quotes.
std::string shellWord(std::string_view path);

// The first word of a shell command with its quoting undone; "" when there is none.
std::string commandProgram(std::string_view command);

// Whether a program path names an ostrel-agent, wherever it lies.
bool isOurProgram(std::string_view program);

// Whether a hook command runs an ostrel-agent: its first word names one, or it starts with
// an unquoted path to one that holds a blank, which the shell splits so that it never ran.
bool isOurCommand(std::string_view command);
bool isSplitPath(std::string_view command);

// The hook command of one event: the program, the agent's --from words and the event's own.
std::string hookCommand(const common::AgentRow& agent, const common::HookEventRow& event, std::string_view program,
                        bool withReply);

// Whether a hook command carries `word` as a word of its own after the program.
bool commandHasWord(std::string_view command, std::string_view word);

// The value after "--from" in a command, "" when there is none.
std::string commandFromWord(std::string_view command);

}  // namespace ostrel::setup
