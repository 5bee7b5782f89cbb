/*
 * Builds small bundles in temporary folders and checks what is read from them. One group feeds
 * Info.plist files of many shapes, XML, binary and broken, to the identifier and executable
 * lookups; the others lay out links and nested bundles to see which path comes back. The expected
 * paths are built from the temporary folder's own name while the results have links resolved, so
 * that folder's path must itself be free of links.
 */
#include "platform/bundle.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include "tests/support/print_case.h"
#include "tests/support/temp_dir.h"

namespace ostrel::platform {
namespace {

using test::TempDir;
using test::writeFile;

// Wraps the body in the least a property list needs, so each case shows only the entries it is
// about.
std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// Lets libplist write the binary form, so no bytes need to be kept in the source.
std::string binaryPlist(const std::string& identifier, const std::string& executable) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(executable.c_str()));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    // Built with the length, because binary data may hold null bytes that would cut a plain C
    // string short.
    std::string bytes(data, length);
    std::free(data);
    // The dictionary took over the two string nodes when they were set, so freeing it frees them
    // as well.
    plist_free(dict);
    return bytes;
}

struct PlistCase {
    std::string name;
    std::string contents;  // of Contents/Info.plist; "-" for no file
    // Nothing and an empty string differ here: an empty CFBundleIdentifier is still returned as
    // "", whereas an empty CFBundleExecutable gives no path at all.
    std::optional<std::string> identifier;
    // The bare name only; the test puts the bundle's Contents/MacOS folder in front of it.
    std::optional<std::string> executableName;
};
using ostrel::test::PrintTo;  // the cases print as their name

class InfoPlist : public testing::TestWithParam<PlistCase> {};

// An Info.plist as the Mac writes it, in both forms: strings read, outside ASCII as well;
// an entry of any other type (a date, a large integer, data, a dictionary) is no string.
TEST(InfoPlistAsTheMacWritesIt, StringEntriesOnly) {
    const std::pair<std::string, std::optional<std::string>> entries[] = {
        {"CFBundleIdentifier", "com.example.ostrel-fixture"},
        {"CFBundleName", "Ostrel Größe ✓"},
        {"Schlüssel ✓", "Wert — ünïcödé"},
        {"BuildDate", std::nullopt},
        {"BuildNumber", std::nullopt},
        {"Signature", std::nullopt},
        {"NSAppTransportSecurity", std::nullopt},
        {"CFBundleURLTypes", std::nullopt},
        {"NSExceptionDomains", std::nullopt},
    };
    // The same expectations hold for both forms, each in a fresh folder so that neither copy meets
    // the other.
    for (const char* form : {"binary", "xml"}) {
        TempDir dir;
        std::string bundle = dir / "Ostrel.app";
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        // The fixture is copied into a bundle layout because the functions take the bundle's path
        // and add Contents/Info.plist themselves.
        std::filesystem::copy_file(std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/plist/Info." + form + ".plist",
                                   bundle + "/Contents/Info.plist");
        for (const auto& [key, value] : entries) EXPECT_EQ(bundleInfoString(bundle, key), value) << key << " " << form;
        // No such executable is created: the existing MacOS folder is resolved and the missing
        // name is put back behind it.
        EXPECT_EQ(bundleExecutablePath(bundle), bundle + "/Contents/MacOS/Ostrel") << form;
    }
}

TEST_P(InfoPlist, IdentifierAndExecutable) {
    const PlistCase& c = GetParam();
    TempDir dir;
    std::string bundle = dir / "X.app";
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    // Without a file the bundle's folders still exist, so this case tests the missing Info.plist
    // alone.
    if (c.contents != "-") writeFile(bundle + "/Contents/Info.plist", c.contents);
    EXPECT_EQ(bundleIdentifier(bundle), c.identifier);
    auto executable = bundleExecutablePath(bundle);
    if (c.executableName) EXPECT_EQ(executable, bundle + "/Contents/MacOS/" + *c.executableName);
    else EXPECT_FALSE(executable.has_value());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, InfoPlist,
    testing::Values(
        PlistCase{"xml", xmlPlist("<dict><key>CFBundleIdentifier</key><string>a.b</string>"
                                  "<key>CFBundleExecutable</key><string>Ostrel</string></dict>"),
                  "a.b", "Ostrel"},
        PlistCase{"binary", binaryPlist("c.d", "Run"), "c.d", "Run"},
        PlistCase{"wrong_types", xmlPlist("<dict><key>CFBundleIdentifier</key><integer>3</integer>"
                                          "<key>CFBundleExecutable</key><true/></dict>"),
                  std::nullopt, std::nullopt},
        PlistCase{"empty_strings", xmlPlist("<dict><key>CFBundleIdentifier</key><string></string>"
                                            "<key>CFBundleExecutable</key><string></string></dict>"),
                  "", std::nullopt},
        PlistCase{"not_a_dictionary", xmlPlist("<array><string>a.b</string></array>"), std::nullopt, std::nullopt},
        PlistCase{"garbage", "not a property list at all", std::nullopt, std::nullopt},
        PlistCase{"empty_file", "", std::nullopt, std::nullopt},
        PlistCase{"no_file", "-", std::nullopt, std::nullopt}));
// clang-format on

TEST(Bundle, ExecutablePathHasLinksResolved) {
    TempDir dir;
    writeFile(dir / "real/X.app/Contents/Info.plist",
              xmlPlist("<dict><key>CFBundleExecutable</key><string>X</string></dict>"));
    writeFile(dir / "real/X.app/Contents/MacOS/X", "");
    // The bundle is reached through link but lies in real. As the executable exists, its whole
    // path is resolved, and the answer has to name real.
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(bundleExecutablePath(dir / "link/X.app"), dir / "real/X.app/Contents/MacOS/X");
}

TEST(Bundle, EnclosingAppBundle) {
    TempDir dir;
    // A helper bundle inside another: both Inner.app and Outer.app enclose the tool, and the
    // nearer one is expected.
    writeFile(dir / "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/tool", "");
    writeFile(dir / "Outer.app/Contents/MacOS/ostrel-agent", "");
    writeFile(dir / "bin/plain", "");
    // The link sits in bin, which no bundle encloses. Outer.app is found only because the link is
    // resolved before the climb begins.
    std::filesystem::create_symlink(dir / "Outer.app/Contents/MacOS/ostrel-agent", dir / "bin/agent-link");
    EXPECT_EQ(enclosingAppBundle(dir / "Outer.app/Contents/MacOS/ostrel-agent"), dir / "Outer.app");
    EXPECT_EQ(enclosingAppBundle(dir / "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/tool"),
              dir / "Outer.app/Contents/Helpers/Inner.app");
    EXPECT_EQ(enclosingAppBundle(dir / "bin/agent-link"), dir / "Outer.app");
    EXPECT_FALSE(enclosingAppBundle(dir / "bin/plain").has_value());
    // The root has no parent to look at, so the search ends before its first step.
    EXPECT_FALSE(enclosingAppBundle("/").has_value());
}

TEST(Bundle, OwnExecutableIsThisTestProgram) {
    auto own = ownExecutablePath();
    ASSERT_TRUE(own.has_value());
    // canonical follows the same /proc link by another route, so the two must agree on the running
    // test binary.
    EXPECT_EQ(*own, std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace ostrel::platform
