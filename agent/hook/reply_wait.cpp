/*
 * Keeps a finished turn open for a reply from the app, over as many connections as it takes.
 * waitForTypedReply reads the first connection through readReply and, each time the app closes
 * without a byte, pauses, checks whether the wait is over and reconnects to send the record again.
 * Clock, pause, agent check and connection come through ReplyWaitWorld, which realWorld fills with
 * references into the run, so the RunState must outlive that world.
 */
#include "agent/hook/reply_wait.h"

#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/paths.h"
#include "agent/hook/run.h"
#include "agent/trace/trace.h"
#include "platform/paths.h"
#include "platform/sleep.h"

namespace ostrel::hook {

namespace {

constexpr double kReconnectPause = 5;
constexpr auto kLongestReplyWait = std::chrono::seconds(86400);
// The comparison is strict: a file modified exactly 15 s after the start still counts as
// unchanged.
constexpr auto kTranscriptMargin = std::chrono::seconds(15);

// "~/t.jsonl" has its slash at 1, so the user is empty and the home folder is used; "~ann/t.jsonl"
// has it at 4 and looks up "ann". An unknown user leaves the path as written.
std::string expandTilde(std::string_view path) {
    if (!path.starts_with("~")) return std::string(path);
    auto slash = path.find('/');
    std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string rest = slash == std::string_view::npos ? "" : std::string(path.substr(slash));
    if (user.empty()) return common::homeFolder() + rest;
    if (auto home = platform::userDatabaseHome(std::string(user))) return *home + rest;
    return std::string(path);
}

}  // namespace

// A missing path or a failed stat gives false, so the typed-reply wait goes on.
bool transcriptMovedOn(json::Object hookInput, std::chrono::system_clock::time_point since) {
    auto path = json::textAt(hookInput, "transcript_path");
    if (!path) return false;
    struct stat info;
    if (stat(expandTilde(*path).c_str(), &info) != 0) return false;
    auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return modified > since + kTranscriptMargin;
}

ReplyRead readReply(int fd, simdjson::dom::parser& parser, const std::function<bool()>& agentGone, double seconds) {
    link::ReadBuffer buffer;
    link::LineEnd end;
    // The buffer lives outside the loop, so part of a line read before a time-out is kept for the
    // next wait.
    while ((end = link::readLine(fd, link::kHookChunk, buffer, {seconds, -1})) == link::LineEnd::timedOut)
        if (agentGone()) return {ReplyOutcome::agentGone, std::nullopt, {}};
    // A bare line feed is an answer (not JSON, so an empty object), not the lack of one.
    if (end != link::LineEnd::lineFeed && buffer.size == 0) return {};
    // Parsed where it lies, in the padding the buffer keeps; the parsed answer lives in the parser.
    std::string mended;
    std::optional<json::Object> object = json::parsePaddedObject(parser, link::view(buffer), mended);
    if (!object) object = json::parseObject(parser, "{}");
    return {ReplyOutcome::object, object, std::string(link::view(buffer))};
}

ReplyWaitWorld realWorld(const RunState& run) {
    ReplyWaitWorld world;
    world.now = [] { return std::chrono::system_clock::now(); };
    world.pause = platform::sleepSeconds;
    pid_t parent = run.facts.parentAtStart;
    // An orphaned process gets a new parent, process 1 or a subreaper, hence both tests.
    world.agentGone = [parent] {
        pid_t now = getppid();
        return now == 1 || now != parent;
    };
    json::Object input = run.facts.input->object;
    world.transcriptMovedOn = [input](std::chrono::system_clock::time_point since) {
        return hook::transcriptMovedOn(input, since);
    };
    const std::optional<link::SocketAddress>* address = &run.app.address;
    // Bounded like each read, so that an app that takes no connections cannot keep the
    // checks between reconnections from running.
    world.reconnect = [address] { return link::connectToApp(*address, link::kReplyReadTimeout).fd; };
    return world;
}

TypedReplyEnd waitForTypedReply(Outgoing& out, int fd, const ReplyWaitWorld& world) {
    simdjson::dom::parser parser;
    const auto start = world.now();
    ReplyRead read = readReply(fd, parser, world.agentGone);
    close(fd);
    while (read.outcome == ReplyOutcome::nothing) {
        world.pause(kReconnectPause);
        if (world.agentGone()) return {std::nullopt, Outcome::agentGone};
        // Tested only between connections. If the pauses alone take time, 17280 of them reach
        // 86400 s without passing it, and the next one ends the wait.
        if (world.now() - start > kLongestReplyWait) return {std::nullopt, Outcome::timeout};
        if (world.transcriptMovedOn(start)) return {std::nullopt, Outcome::movedOn};
        fd = world.reconnect();
        // The last read still says nothing, so the loop pauses and tries again.
        if (fd < 0) continue;
        out.record["resumed"] = true;
        link::sendLine(fd, out.record, link::kReplyReadTimeout);
        trace::hookRecord(out.record);
        read = readReply(fd, parser, world.agentGone);
        close(fd);
    }
    if (read.outcome != ReplyOutcome::object) return {std::nullopt, Outcome::agentGone};
    trace::hookAnswer(read.line);
    auto reply = json::textAt(*read.object, "reply");
    if (!reply || reply->empty()) return {std::nullopt, Outcome::emptyReply};
    // Copied, since the parser that holds the text ends with this function.
    return {std::string(*reply), Outcome::typedReply};
}

}  // namespace ostrel::hook
