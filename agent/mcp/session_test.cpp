#include "agent/mcp/session.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::mcp {
namespace {

// The canonical upper-case text of a version-4 UUID.
bool isUpperCaseUuid4(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B');
}

TEST(ConnectionId, UpperCaseVersionFourUuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = newConnectionId();
        EXPECT_TRUE(isUpperCaseUuid4(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// Ids are written back as the JSON they were, whatever their type.
TEST(AnswerLine, EchoesIdsAndKeepsOneLine) {
    SessionState session;
    for (std::string id : {"1", "-7", "\"abc\"", "null", "1.5", "\"a/b\\n\""}) {
        auto line = answerLine(session, R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
        ASSERT_TRUE(line) << id;
        EXPECT_EQ(nlohmann::json::parse(*line), nlohmann::json::parse(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"));
        EXPECT_EQ(line->find('\n'), line->size() - 1);
    }
}

}  // namespace
}  // namespace ostrel::mcp
