/*
 * Compares uuidText with known texts, and checks the form and the distinctness of many randomUuid
 * results.
 */
#include "platform/uuid.h"

#include <array>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/uuid.h"

namespace ostrel::platform {
namespace {

TEST(UuidText, CanonicalUpperCaseFormInByteOrder) {
    using Bytes = std::array<std::uint8_t, 16>;
    // The bytes 0 to 15 all differ, so a swapped pair would show, and each needs its leading zero
    // kept.
    const std::pair<Bytes, const char*> cases[] = {
        {Bytes{}, "00000000-0000-0000-0000-000000000000"},
        {Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "00010203-0405-0607-0809-0A0B0C0D0E0F"},
        {Bytes{0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB},
         "443ABAB8-E7B3-491A-B985-BEB9187030DB"},
        {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(uuidText(bytes), text);
}

TEST(RandomUuid, UpperCaseVersionFourEachTimeAnother) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = randomUuid();
        EXPECT_TRUE(test::isUpperCaseUuid4(id)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so 200 entries mean that no id came twice; with 122 random bits in
    // each, a repeat by chance is negligible.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace ostrel::platform
