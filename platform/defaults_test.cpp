/*
 * Checks the reading of defaults against real files in a temporary home folder. The fixture points
 * HOME there, each test writes or copies a property list to the path of a suite, and
 * userDefaultsBool then reads it through the same path rules as in use. The last test looks at the
 * path rules alone.
 */
#include "platform/defaults.h"

#include <map>
#include <cstdlib>
#include <filesystem>
#include <plist/plist.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel::platform {
namespace {

// HOME belongs to the whole process, so it is saved when the fixture is built and put back after
// each test; otherwise later tests would look in a folder that is gone.
struct DefaultsFixture : testing::Test {
    test::TempDir home;
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    void SetUp() override {
        std::filesystem::create_directories(home / "Library/Preferences");
        setenv("HOME", home.path.c_str(), 1);
    }
    void TearDown() override { setenv("HOME", savedHome.c_str(), 1); }
    std::string suitePath(const std::string& suite) { return home / ("Library/Preferences/" + suite + ".plist"); }
};

// Every kind of value, written once as XML and once in the binary form.
TEST_F(DefaultsFixture, ReadsBooleansTheUsualWay) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "yes", plist_new_bool(1));
    plist_dict_set_item(dict, "no", plist_new_bool(0));
    plist_dict_set_item(dict, "one", plist_new_uint(1));
    plist_dict_set_item(dict, "zero", plist_new_uint(0));
    plist_dict_set_item(dict, "half", plist_new_real(0.5));
    plist_dict_set_item(dict, "YES", plist_new_string("YES"));
    plist_dict_set_item(dict, "True", plist_new_string("True"));
    plist_dict_set_item(dict, "text1", plist_new_string("1"));
    plist_dict_set_item(dict, "text0", plist_new_string("0"));
    plist_dict_set_item(dict, "no_text", plist_new_string("no"));
    // Begins with a digit but is no whole number, so it must not pass for 1.
    plist_dict_set_item(dict, "word", plist_new_string("1abc"));
    plist_dict_set_item(dict, "array", plist_new_array());
    const std::map<std::string, bool> expected = {
        {"yes", true},   {"no", false},    {"one", true},      {"zero", false},  {"half", true},
        {"YES", true},   {"True", true},   {"text1", true},    {"text0", false}, {"no_text", false},
        {"word", false}, {"array", false}, {"missing", false},
    };
    // Both passes write to the same path, so the reader has to tell the form from the content, and
    // a result kept from the first pass would not test the second.
    for (bool binary : {false, true}) {
        char* data = nullptr;
        uint32_t length = 0;
        if (binary) plist_to_bin(dict, &data, &length);
        else plist_to_xml(dict, &data, &length);
        test::writeFile(suitePath("com.example.defaults"), std::string(data, length));
        // The library allocates a new buffer in each pass and leaves it to the caller.
        std::free(data);
        for (const auto& [key, value] : expected)
            EXPECT_EQ(userDefaultsBool("com.example.defaults", key), value) << key << (binary ? " binary" : " xml");
    }
    plist_free(dict);
}

TEST_F(DefaultsFixture, MissingOrBrokenFilesReadFalse) {
    EXPECT_FALSE(userDefaultsBool("com.example.absent", "key"));
    test::writeFile(suitePath("com.example.broken"), "not a property list");
    EXPECT_FALSE(userDefaultsBool("com.example.broken", "key"));
    // Well-formed, but the root is an array and not a dictionary, so there is no key to look up
    // even though it holds a true.
    test::writeFile(suitePath("com.example.array"), "<plist><array><true/></array></plist>");
    EXPECT_FALSE(userDefaultsBool("com.example.array", "key"));
}

// Preferences as the Mac writes them, in both forms: the top level is read, whatever else
// the file holds (nested dictionaries, data, dates, large and negative integers, keys
// outside ASCII).
TEST_F(DefaultsFixture, ReadsPreferencesAsTheMacWritesThem) {
    // "Zähler" is true and "Zahler" false: keys must match exactly, without folding accents.
    const std::map<std::string, bool> expected = {
        {"OstrelAgentsCanUseMac", true},
        {"OstrelAllowAIApps", false},
        {"Zähler", true},
        {"NullLarge", false},
        {"Négatif", true},
        {"名前", true},
        {"Ratio", false},
        {"Window", false},
        {"Nested", false},
        {"Recent", false},
        {"Token", false},
        {"LastRun", false},
        {"Zahler", false},
    };
    for (const char* form : {"binary", "xml"}) {
        // The second form replaces the first under one name; without overwrite_existing the copy
        // would throw.
        std::filesystem::copy_file(
            std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/plist/preferences." + form + ".plist",
            suitePath("com.example.mac"), std::filesystem::copy_options::overwrite_existing);
        for (const auto& [key, value] : expected)
            EXPECT_EQ(userDefaultsBool("com.example.mac", key), value) << key << " " << form;
    }
}

TEST_F(DefaultsFixture, SuiteNamesStayInThePreferencesFolder) {
    EXPECT_EQ(userDefaultsPath("com.example.x"), home / "Library/Preferences/com.example.x.plist");
    // The length 3 keeps the zero byte in the name; built from the bare literal, the string would
    // end at "a", which is a valid suite.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)})
        EXPECT_FALSE(userDefaultsPath(bad)) << bad;
}

}  // namespace
}  // namespace ostrel::platform
