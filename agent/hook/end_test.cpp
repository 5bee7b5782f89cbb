/*
 * Checks that the outcomes after none have distinct, non-empty words without spaces.
 */
#include "agent/hook/end.h"

#include <set>

#include <gtest/gtest.h>

namespace ostrel::hook {
namespace {

TEST(OutcomeWords, EveryOutcomeHasAWordOfItsOwn) {
    std::set<std::string_view> words;
    for (int o = int(Outcome::noRule); o <= int(Outcome::movedOn); ++o) {
        std::string_view word = outcomeWord(Outcome(o));
        EXPECT_FALSE(word.empty()) << o;
        EXPECT_EQ(word.find(' '), std::string_view::npos) << word;
        words.insert(word);
    }
    // Holds because none is 0: movedOn is 14, and the loop inserts 14 words.
    EXPECT_EQ(words.size(), size_t(int(Outcome::movedOn)));
}

}  // namespace
}  // namespace ostrel::hook
