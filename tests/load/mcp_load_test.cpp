// One long MCP session of mixed traffic: every request with an id is answered once with its
// own id, the app may come and go, the session ends cleanly and its memory stays flat.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "tests/load/load_support.h"
#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

constexpr int kLines = 100'000;
constexpr int kBlocks = 10;
constexpr int kAppAbsentBlock = 4;  // the fifth tenth runs without the app
constexpr std::string_view kFallbackText = "Ostrel isn't running on this Mac, so its tools can't be used right now.";

// What one request must be answered with.
struct Expected {
    enum Shape { Result, Error, Call, List, Initialize } shape;
    std::string detail;  // error message, result text, or protocol version
};

struct Traffic {
    std::vector<std::vector<std::string>> blocks;  // the lines of each tenth
    std::vector<size_t> answersPerBlock;
    std::map<std::string, Expected> byId;  // id as compact JSON
    size_t nullIds = 0;                    // requests whose id is null
    size_t calls = 0;                      // calls made while the app is there
};

std::string request(const json& id, const std::string& method, const json& params = nullptr) {
    json line = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) line["params"] = params;
    return line.dump();
}

// Twenty kinds of line in turn; the id of a line is unique to it (but for the null ids).
Traffic makeTraffic() {
    Traffic t;
    t.blocks.resize(kBlocks);
    t.answersPerBlock.resize(kBlocks);
    const int perBlock = kLines / kBlocks;
    for (int i = 0; i < kLines; ++i) {
        int block = i / perBlock;
        bool appThere = block != kAppAbsentBlock;
        auto& lines = t.blocks[size_t(block)];
        auto expect = [&](const json& id, Expected e) {
            t.byId.emplace(id.dump(), std::move(e));
            ++t.answersPerBlock[size_t(block)];
        };
        auto call = [&](const json& id, const std::string& tool, const json& args) {
            json params = {{"name", tool}};
            if (!args.is_null()) params["arguments"] = args;
            lines.push_back(request(id, "tools/call", params));
            expect(id, {Expected::Call, appThere ? "Done: " + tool + "." : std::string(kFallbackText)});
            if (appThere) ++t.calls;
        };
        const std::string n = std::to_string(i);
        switch (i % 20) {
        case 0: {
            static const char* versions[] = {"2025-06-18", "2025-03-26", "2024-11-05", "1999-01-01"};
            std::string asked = versions[(i / 20) % 4];
            lines.push_back(
                request(i, "initialize", {{"protocolVersion", asked}, {"clientInfo", {{"name", "client-" + n}}}}));
            expect(i, {Expected::Initialize, asked == "1999-01-01" ? "2025-06-18" : asked});
            break;
        }
        case 1:
            lines.push_back(request("p" + n, "ping"));
            expect("p" + n, {Expected::Result, ""});
            break;
        case 2: call(i, "click", {{"x", i}, {"y", 20}}); break;
        case 3:
            lines.push_back(request(i, "resources/list"));
            expect(i, {Expected::Error, "Ostrel has no method resources/list."});
            break;
        case 4: lines.push_back(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); break;
        case 5: lines.push_back(R"({"jsonrpc":"2.0","id":)" + n + R"(,"method":"ping")"); break;  // cut short
        case 6:
            lines.push_back(request(i, "tools/list"));
            expect(i, {Expected::List, ""});
            break;
        case 7:
            lines.push_back(request(i, "ping") + "\r");
            expect(i, {Expected::Result, ""});
            break;
        case 8: call(i, "tool_" + n, nullptr); break;
        case 9:  // a batch: skipped, but in a session of 2025-03-26 (this group's), where only
                 // its requests would be answered
            if ((i / 20) % 4 == 1) lines.push_back(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
            else lines.push_back("[" + request(i, "ping") + "]");
            break;
        case 10:
            lines.push_back(R"({"jsonrpc":"2.0","id":)" + n + R"(,"method":)" + n + "}");
            expect(i, {Expected::Error, "Ostrel has no method ."});
            break;
        case 11: lines.push_back(""); break;
        case 12: call("c" + n, "ostrel_status", json::object()); break;
        case 13:  // a call without an id is never carried out
            lines.push_back(
                json{{"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", {{"name", "never_" + n}}}}.dump());
            break;
        case 14: lines.push_back("{}"); break;
        case 15:
            lines.push_back(request(nullptr, "ping"));
            ++t.nullIds;
            ++t.answersPerBlock[size_t(block)];
            break;
        case 16:
            lines.push_back(request(i, "ping", "not an object"));
            expect(i, {Expected::Result, ""});
            break;
        case 17: call(i, "type_text", {{"text", "line " + n + " with a / and \"quotes\""}}); break;
        case 18:
            lines.push_back(request(i, "Ping"));
            expect(i, {Expected::Error, "Ostrel has no method Ping."});
            break;
        case 19: lines.push_back(std::string(1000, ' ') + "\x01 not json"); break;
        }
    }
    return t;
}

// Checks one answer line against what its request expects; an empty text when it fits.
std::string problemWith(const std::string& line, const Expected& e, const json& answer) {
    if (answer.value("jsonrpc", "") != "2.0") return "no jsonrpc 2.0";
    switch (e.shape) {
    case Expected::Result:
        return answer.contains("result") && answer["result"] == json::object() ? "" : "not an empty result";
    case Expected::Error:
        return answer.contains("error") && answer["error"] == json{{"code", -32601}, {"message", e.detail}}
                   ? ""
                   : "not the error " + e.detail;
    case Expected::Call: {
        const json& result = answer.contains("result") ? answer["result"] : json();
        bool fallback = e.detail == kFallbackText;
        json want = {{"content", {{{"type", "text"}, {"text", e.detail}}}}};
        if (fallback) want["isError"] = true;
        return result == want ? "" : "not the result " + e.detail;
    }
    case Expected::List:
        return answer.contains("result") && answer["result"].value("tools", json()).size() == 30 ? ""
                                                                                                 : "not the 30 tools";
    case Expected::Initialize:
        return answer.contains("result") && answer["result"].value("protocolVersion", "") == e.detail
                   ? ""
                   : "not version " + e.detail;
    }
    return "unknown shape of " + line;
}

TEST(McpLoad, HundredThousandMixedRequestsAreEachAnsweredOnceAndMemoryStaysFlat) {
    Traffic traffic = makeTraffic();
    TempDir folder;
    const std::string socket = folder / "agent.sock";
    auto app = std::make_unique<StandInApp>(json::object(), socket);
    std::unique_ptr<StandInApp> earlierApp;

    // Under the address sanitizer, freed memory is held back in a quarantine that fills over
    // many requests; a small one lets the resident size settle early, as it does without it.
    std::string asanOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asanOptions += (asanOptions.empty() ? "" : ":") + std::string("quarantine_size_mb=4");
    McpSession session({{"OSTREL_AGENT_SOCKET", socket},
                        {"DISPLAY", std::nullopt},
                        {"ASAN_OPTIONS", asanOptions},
                        {"CLAUDE_CODE_HOST_SESSION_ID", "load"}});

    std::set<std::string> answered;
    size_t nullAnswers = 0, answerLines = 0, wrong = 0;
    long firstTenthKiB = -1, endKiB = -1;
    for (int block = 0; block < kBlocks; ++block) {
        if (block == kAppAbsentBlock) {
            app->stop();
            earlierApp = std::move(app);
        } else if (!app) {
            app = std::make_unique<StandInApp>(json::object(), socket);
        }
        auto lines = session.exchange(traffic.blocks[size_t(block)], traffic.answersPerBlock[size_t(block)], 240);
        ASSERT_EQ(lines.size(), traffic.answersPerBlock[size_t(block)])
            << "block " << block << "; errors: " << session.errors();
        for (const std::string& line : lines) {
            ++answerLines;
            json answer = json::parse(line, nullptr, false);
            if (!answer.is_object() || !answer.contains("id")) {
                if (++wrong < 10) ADD_FAILURE() << "not an answer: " << line.substr(0, 200);
                continue;
            }
            if (answer["id"].is_null()) {
                ++nullAnswers;
                if (answer.value("result", json()) != json::object() && ++wrong < 10)
                    ADD_FAILURE() << "null id: " << line;
                continue;
            }
            std::string id = answer["id"].dump();
            auto expected = traffic.byId.find(id);
            if (expected == traffic.byId.end() || !answered.insert(id).second) {
                if (++wrong < 10) ADD_FAILURE() << "unasked or repeated id: " << line.substr(0, 200);
                continue;
            }
            std::string problem = problemWith(line, expected->second, answer);
            if (!problem.empty() && ++wrong < 10) ADD_FAILURE() << problem << ": " << line.substr(0, 300);
        }
        if (block == 0) firstTenthKiB = residentKiB(session.pid());
        if (block == kBlocks - 1) endKiB = residentKiB(session.pid());
    }
    std::string rest;
    EXPECT_EQ(session.finish(60, &rest), 0) << session.errors();
    EXPECT_EQ(rest, "") << "answers after the end of input";
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(answered.size(), traffic.byId.size());
    EXPECT_EQ(nullAnswers, traffic.nullIds);

    // Every call made while the app was there reached it once; calls without an id never did.
    app->stop();
    auto requests = earlierApp->requests();
    auto later = app->requests();
    requests.insert(requests.end(), later.begin(), later.end());
    size_t calls = 0, ends = 0, notifications = 0;
    for (const json& r : requests) {
        std::string tool = r.value("tool", "");
        if (tool == "__end") ++ends;
        else if (tool.rfind("never_", 0) == 0) ++notifications;
        else ++calls;
    }
    EXPECT_EQ(calls, traffic.calls);
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(notifications, 0u);

    // Generous: a leak of a few hundred bytes per request would add tens of MiB.
    ASSERT_GT(firstTenthKiB, 0);
    EXPECT_LT(endKiB, firstTenthKiB + std::max(firstTenthKiB / 2, 8192L))
        << "resident memory grew from " << firstTenthKiB << " KiB to " << endKiB << " KiB";
    std::printf(
        "%d lines, %zu answer lines, %zu tool calls reached the app; resident %ld KiB after the first "
        "tenth, %ld KiB at the end\n",
        kLines, answerLines, calls, firstTenthKiB, endKiB);
    RecordProperty("firstTenthKiB", std::to_string(firstTenthKiB));
    RecordProperty("endKiB", std::to_string(endKiB));
}

}  // namespace
}  // namespace ostrel::test
