#pragma once
// The trace a person asks for with OSTREL_AGENT_TRACE: one JSON line per hook run, and
// one per MCP request plus one when the session ends, appended to the file it names.
//
// The trace only watches. Every function here returns at once when the variable is unset
// or empty, and nothing that goes wrong with the file (a FIFO, a directory, a full disk,
// a size limit) reaches the run: the line is dropped instead.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::trace {

// What a tools/call came to. `stopped`: the session was told to end while the call waited.
enum class ToolOutcome { none, answered, started, fallback, stopped };

std::string_view toolOutcomeWord(ToolOutcome outcome);

inline constexpr size_t kAnswerLimit = 4096;
inline constexpr long long kRotateSize = 10LL * 1024 * 1024;

// Reads OSTREL_AGENT_TRACE, once, at the start of the process.
void begin();
bool on();

// --- A hook run. The line is written by the exit handler, before the exit output.
void hookRun(std::string_view agentKind, std::string_view eventName);
// The record as it went to the app (or, in print mode, to standard output).
void hookRecord(const nlohmann::json& record);
// The app's answer line, as received.
void hookAnswer(std::string_view line);
// What the run wrote on standard output before the exit output (a decision, a printed
// record), and on standard error.
void hookStdout(std::string_view bytes);
void hookStderr(std::string_view bytes);
// How the run ended: the hook's word for it ("" for none), and its exit status.
void hookOutcome(std::string_view outcomeWord, int status);
// The line goes in with `stdout` as exactly what the agent reads there: what the run wrote
// and then the exit output, cut at kAnswerLimit as an answer is.
void writeHookLine(const std::optional<std::string>& exitOutput);

// --- An MCP session.
using Clock = std::chrono::steady_clock;
// When a request began (a zero time point when the trace is off).
Clock::time_point requestStart();
void toolOutcome(ToolOutcome outcome);
// `idText` is the request's id exactly as received; `tool` only for tools/call.
void writeRequestLine(Clock::time_point started, std::string_view method, std::string_view idText,
                      std::optional<std::string_view> tool);
void writeSessionEndLine(std::string_view how);

// --- The file, for the tests of its rules.
// Appends one line in one write: opened with O_APPEND, created with mode 0600, skipped
// when the path is not a regular file or cannot be opened at once, rotated to ".1" past
// kRotateSize.
void appendLine(const std::string& path, std::string_view line);
// UTC, ISO 8601 with milliseconds.
std::string isoTime(std::chrono::system_clock::time_point time);
// At most `limit` bytes of UTF-8 text, not cutting a character in two.
std::string_view cutText(std::string_view text, size_t limit);

}  // namespace ostrel::trace
