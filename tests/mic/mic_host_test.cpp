// mic-host with the built OstrelMic.driver: the object listing, refusals of bad bundles
// and sound files, and real speech through the loopback.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/print_case.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Starts the built mic-host as a child process and judges it by its exit status, its two output
// streams and the sound files it writes. The listing tests parse standard output as JSON, so a
// status is asserted before the parse. The refusal cases are rows of plain strings; one test body
// builds the bundles and sound files in a fresh folder, turns the placeholders in a row into paths
// and runs the program once. The loopback test makes speech with outside programs, plays it
// through the driver and compares samples bit for bit, so it needs those programs and runs in real
// time.
std::string micHost() { return buildDir() + "/tools/mic-host/mic-host"; }
std::string bundle() { return buildDir() + "/OstrelMic.driver"; }

RunResult run(const std::string& program, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    return runProgram(program, options);
}

RunResult micHostRun(std::vector<std::string> args) { return run(micHost(), std::move(args)); }

// Gives a copy of the first object with this id, or JSON null when the listing has none. The
// listing is const here, so a lookup cannot add keys to it.
json objectWithId(const json& listing, unsigned id) {
    for (const json& o : listing["objects"])
        if (o["id"] == id) return o;
    return nullptr;
}

TEST(MicHostList, ShowsTheTreeOfFiveObjectsWithTheirProperties) {
    RunResult r = micHostRun({"list", bundle()});
    // Asserted, not expected: after a failed run there may be no JSON on standard output, and the
    // parse below would throw instead of showing what the program said on standard error.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    json listing = json::parse(r.out);
    EXPECT_EQ(listing["factory"], "OstrelMic_Create");

    std::vector<unsigned> ids;
    for (const json& o : listing["objects"]) ids.push_back(o["id"]);
    // The order counts as well as the set. Objects come level by level: plug-in 1, then devices 2
    // and 4, then streams 3 and 5. A walk that went down into each device first would put 3 in
    // front of 4.
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 2, 4, 3, 5}));

    // Held by value because objectWithId returns a temporary; a reference into it would dangle
    // after this statement.
    const json plugIn = objectWithId(listing, 1)["properties"];
    EXPECT_EQ(plugIn["class"]["value"], "aplg");
    EXPECT_EQ(plugIn["deviceList"]["value"], json({2, 4}));
    EXPECT_FALSE(plugIn.contains("name"));
    // The UID lookup is there, though it answers only with a qualifier.
    EXPECT_EQ(plugIn["translateUIDToDevice"]["settable"], false);
    // Without a qualifier the entry carries a status and no answer. The mapping itself is checked
    // at the end of the test, from the separate translateUIDToDevice key at the top of the
    // listing.
    EXPECT_EQ(plugIn["translateUIDToDevice"]["status"], 0x2173697A);

    const json mic = objectWithId(listing, 2)["properties"];
    const json feed = objectWithId(listing, 4)["properties"];
    EXPECT_EQ(mic["name"]["value"], "Ostrel Microphone");
    EXPECT_EQ(feed["name"]["value"], "Ostrel Microphone Feed");
    EXPECT_EQ(mic["isHidden"]["value"], 0);
    EXPECT_EQ(feed["isHidden"]["value"], 1);
    // A property whose answer depends on the scope is listed under "scopes" and not under "value".
    // Stream 3 is an input stream, so it shows in the global and input scopes and not in output.
    // The empty list needs json::array(), since braces alone do not make an empty JSON array.
    EXPECT_EQ(mic["streams"]["scopes"], json({{"global", {3}}, {"input", {3}}, {"output", json::array()}}));
    // The microphone can be the default device for input alone, while the feed below answers a
    // plain 0. Together with isHidden this keeps the feed from being picked by mistake.
    EXPECT_EQ(mic["deviceCanBeDefaultDevice"]["scopes"], json({{"global", 0}, {"input", 1}, {"output", 0}}));
    EXPECT_EQ(feed["deviceCanBeDefaultDevice"]["value"], 0);
    EXPECT_EQ(mic["nominalSampleRate"]["value"], 48000.0);
    EXPECT_EQ(mic["nominalSampleRate"]["settable"], true);
    EXPECT_EQ(mic["deviceIsRunning"]["value"], 0);
    EXPECT_EQ(mic["preferredChannelLayout"]["size"], 32);
    // The counts pin the whole property set of both devices. Adding or dropping a property in the
    // driver or in the listing fails here, even when no line above names it.
    EXPECT_EQ(mic.size(), 25u);
    EXPECT_EQ(feed.size(), 25u);

    const json stream = objectWithId(listing, 3)["properties"];
    EXPECT_EQ(stream["direction"]["value"], 1);
    EXPECT_EQ(stream["terminalType"]["value"], "micr");
    EXPECT_EQ(stream["virtualFormat"]["value"]["formatID"], "lpcm");
    EXPECT_EQ(stream["virtualFormat"]["value"]["formatFlags"], 9);
    EXPECT_EQ(stream["virtualFormat"]["settable"], true);
    EXPECT_EQ(stream["availablePhysicalFormats"]["size"], 56);
    EXPECT_EQ(stream.size(), 13u);
    EXPECT_EQ(objectWithId(listing, 5)["properties"]["terminalType"]["value"], "line");

    // nlohmann reads a braced list as an object when each element is a pair that starts with a
    // string, so this is an object with two keys. By contrast json({2, 4}) above is an array.
    EXPECT_EQ(listing["translateUIDToDevice"],
              json({{"com.tallowmere.ostrel.mic", 2}, {"com.tallowmere.ostrel.mic.feed", 4}}));
}

// A bundle of our own making around the real executable, with an Info.plist to taste.
std::string makeBundle(const TempDir& dir, const std::string& name, const std::string& types,
                       const std::string& factories, const std::string& executable = "OstrelMic") {
    const std::string path = dir / (name + ".driver");
    // The two dictionaries are pasted in as they come, so a caller can leave one empty or make
    // them disagree. CFBundleExecutable is the one place where the executable argument is used.
    writeFile(path + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleExecutable</key><string>" +
                  executable +
                  "</string>"
                  "<key>CFPlugInTypes</key><dict>" +
                  types +
                  "</dict>"
                  "<key>CFPlugInFactories</key><dict>" +
                  factories + "</dict></dict></plist>\n");
    std::filesystem::create_directories(path + "/Contents/MacOS");
    // The link is called OstrelMic whatever the plist says. With executable "Nothing" the plist
    // therefore names a file that is not in the folder, which is the ExecutableMissing case.
    std::filesystem::create_symlink(bundle() + "/Contents/MacOS/OstrelMic", path + "/Contents/MacOS/OstrelMic");
    return path;
}

// Ties the plug-in type to the factory id F-1. The id has to be a key of CFPlugInFactories too,
// because that second dictionary is where the function's name is found.
const std::string kType = "<key>443ABAB8-E7B3-491A-B985-BEB9187030DB</key><array><string>F-1</string></array>";

struct BadCase {
    std::string name;
    // "%name" is a path in the test's temporary folder, whether or not a file is there. Other
    // words go to the program as they are.
    std::vector<std::string> args;  // "@name" is a bundle made by the test
    int status;
    // Looked for anywhere in standard error. An empty message is found in every text, so it checks
    // nothing, as in the row that expects status 0.
    std::string message;
};
using ostrel::test::PrintTo;  // the cases print as their name

// Rows hold placeholders and not paths because the parameters are created when the tests are
// registered, before a temporary folder exists. The body creates all the files for each row, even
// those the row does not use.
class MicHostRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(MicHostRefuses, WithAStatusAndAReason) {
    TempDir dir;
    const std::string factory = "<key>F-1</key><string>OstrelMic_Create</string>";
    // Each of these differs from "@good" in one point, so a refusal can be traced to that point.
    // "@fifoplist" starts as a good bundle and has its plist replaced below.
    const std::map<std::string, std::string> bundles = {
        {"@good", makeBundle(dir, "good", kType, factory)},
        // A lower-case type UUID is the same UUID.
        {"@lowercase",
         makeBundle(dir, "lowercase",
                    "<key>443abab8-e7b3-491a-b985-beb9187030db</key><array><string>F-1</string></array>", factory)},
        {"@notype", makeBundle(dir, "notype", "", factory)},
        {"@nofunction", makeBundle(dir, "nofunction", kType, "<key>F-1</key><string>OstrelMic_Missing</string>")},
        {"@noexecutable", makeBundle(dir, "noexecutable", kType, factory, "Nothing")},
        {"@fifoplist", makeBundle(dir, "fifoplist", kType, factory)},
    };
    // Special files where regular ones are expected: refused, never waited on or read for ever.
    std::filesystem::remove(bundles.at("@fifoplist") + "/Contents/Info.plist");
    // mkfifo fails on a path that is taken, which is why the ordinary plist is removed first.
    // Nobody opens the writing end, so a program that simply opened this for reading would hang
    // the test.
    ASSERT_EQ(mkfifo((bundles.at("@fifoplist") + "/Contents/Info.plist").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    // The length is passed because the text holds zero bytes; built from the bare literal, the
    // string would end at the first of them. This one is a header of 44 bytes with no samples, and
    // the two below have 48 bytes, the last 4 being one sample.
    writeFile(dir / "pcm16.wav",
              std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0\0\x77\x01\0\x02\0\x10\0"
                          "data\0\0\0\0",
                          44));
    writeFile(dir / "float44k.wav",
              std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x03\0\x01\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x20\0"
                          "data\x04\0\0\0\0\0\0\0",
                          48));
    writeFile(dir / "junk.wav", "not a sound");
    // Good input for the two recording rows, so that what they are refused for is the place the
    // output should go to.
    writeFile(dir / "float48k.wav",
              std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x03\0\x01\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x20\0"
                          "data\x04\0\0\0\0\0\x80\x3f",
                          48));
    // Serves as the sound to read in one row and as the recording to write in another.
    std::filesystem::create_directories(dir / "folder.wav");

    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        // For example {"loopback", "@good", "%junk.wav", "%out.wav"} becomes the bundle's path and
        // two paths in the temporary folder, while "loopback" matches neither test and stays. An
        // "@" word that is not in the map would also be passed on unchanged.
        if (bundles.count(a)) {
            args.push_back(bundles.at(a));
        } else if (a.rfind("%", 0) == 0) {
            args.push_back(dir / a.substr(1));
        } else {
            args.push_back(a);
        }
    }
    RunResult r = micHostRun(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    if (GetParam().status != 0) {
        // A refused run keeps standard output empty, the usage text of status 2 included, so a
        // script that reads the JSON never gets half an answer.
        EXPECT_EQ(r.out, "");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    BadInput, MicHostRefuses,
    testing::Values(
        BadCase{"NoArguments", {}, 2, "usage"}, BadCase{"UnknownCommand", {"play", "x"}, 2, "usage"},
        BadCase{"UnknownOption", {"--verbose", "list", "@good"}, 2, "mic-host: unknown option --verbose\nusage"},
        BadCase{"UnknownOptionAfterTheBundle", {"list", "@good", "-v"}, 2, "mic-host: unknown option -v\n"},
        BadCase{"LoopbackWithoutFiles", {"loopback", "@good"}, 2, "usage"},
        BadCase{"MissingBundle", {"list", "%missing.driver"}, 1, "cannot read"},
        BadCase{"LowerCaseTypeLoads", {"list", "@lowercase"}, 0, ""},
        BadCase{"NoPlugInType", {"list", "@notype"}, 1, "maps no factory"},
        BadCase{"FactoryNotExported", {"list", "@nofunction"}, 1, "no function OstrelMic_Missing"},
        BadCase{"ExecutableMissing", {"list", "@noexecutable"}, 1, "cannot load"},
        BadCase{"SoundMissing", {"loopback", "@good", "%none.wav", "%out.wav"}, 1, "cannot read"},
        BadCase{"SoundNotWave", {"loopback", "@good", "%junk.wav", "%out.wav"}, 1, "not a WAVE file"},
        BadCase{"SoundNotFloat", {"loopback", "@good", "%pcm16.wav", "%out.wav"}, 1, "32-bit float"},
        BadCase{"SoundAt44100", {"loopback", "@good", "%float44k.wav", "%out.wav"}, 1, "48 kHz mono"},
        BadCase{"SoundIsAFolder", {"loopback", "@good", "%folder.wav", "%out.wav"}, 1, "cannot read"},
        BadCase{"SoundIsAFifo", {"loopback", "@good", "%fifo.wav", "%out.wav"}, 1, "cannot read"},
        BadCase{"SoundIsADevice", {"loopback", "@good", "/dev/zero", "%out.wav"}, 1, "cannot read"},
        BadCase{"InfoPlistIsAFifo", {"list", "@fifoplist"}, 1, "cannot read"},
        BadCase{"RecordingOnAFullDevice", {"loopback", "@good", "%float48k.wav", "/dev/full"}, 1,
                "cannot write /dev/full"},
        BadCase{"RecordingIntoAFolder", {"loopback", "@good", "%float48k.wav", "%folder.wav"}, 1, "cannot write"}),
    ostrel::test::caseName);
// clang-format on

// A listing that standard output did not take is a failure, not a success.
TEST(MicHostList, ReportsAStandardOutputThatTakesNothing) {
    RunOptions options;
    // In sh -c the first word behind the script is $0 and the rest are $@, so this runs mic-host
    // with "list" and the bundle. exec puts it in the shell's place, and the status below is its
    // own. Writes to /dev/full fail as on a full disk.
    options.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", micHost(), "list", bundle()};
    RunResult r = runProgram("/bin/sh", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mic-host: cannot write standard output\n");
}

// Help is answered before anything is loaded, whatever else the line holds.
TEST(MicHostHelp, PrintsTheUsageOnStandardOutputAndDoesNothingElse) {
    TempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"list", "--help"}, {"loopback", bundle(), "-h", dir / "out.wav"}}) {
        RunResult r = micHostRun(args);
        EXPECT_EQ(r.status, 0) << args[0];
        // rfind with position 0 can match at the start alone, so this asks that the output begins
        // with the usage line.
        EXPECT_EQ(r.out.rfind("usage: mic-host list BUNDLE\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // The last argument list puts -h where the sound to play belongs and names out.wav behind it;
    // a run that went on in spite of -h could have created the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

bool haveProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (std::filesystem::exists(std::string(dir) + "/" + name)) return true;
    return false;
}

// Raw samples of a sound file, read by sox rather than by our own reader.
std::vector<float> samplesOf(const TempDir& dir, const std::string& wav) {
    // Named after the sound file, so in.wav and out.wav get in.f32 and out.f32 side by side. A
    // repeated attempt writes over its out.f32.
    const std::string raw = dir / (std::filesystem::path(wav).stem().string() + ".f32");
    RunResult r = run("/usr/bin/sox", {wav, "-t", "f32", raw});
    // EXPECT, because a fatal ASSERT can be used only in a function that returns void.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(raw);
    // The raw file has no header, so its size gives the count: 2048 bytes are 512 samples. The
    // bytes are copied into floats, as reading them through a cast pointer would break the
    // aliasing rules.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(MicHostLoopback, SpeechComesOutUnchangedAfterTheDelay) {
    if (!haveProgram("espeak-ng") || !haveProgram("sox")) GTEST_SKIP() << "espeak-ng and sox are needed";
    TempDir dir;
    ASSERT_EQ(run("/usr/bin/espeak-ng", {"-w", dir / "speech.wav", "Sound from the phone."}).status, 0);
    // Brings the speech to the form the loopback takes, 48 kHz mono in 32-bit float. The refusal
    // rows above show what happens to other forms.
    RunResult converted = run("/usr/bin/sox", {dir / "speech.wav", "-r", "48000", "-c", "1", "-e", "floating-point",
                                               "-b", "32", dir / "in.wav"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::vector<float> in = samplesOf(dir, dir / "in.wav");
    // More than half a second at 48000 samples a second, so that the comparison below is not
    // passed by a nearly empty file.
    ASSERT_GT(in.size(), 24000u);

    // The loopback runs in real time on a shared machine; a cycle delayed by the scheduler
    // beyond the cushion shows as a gap, so a disturbed run is repeated, twice at most.
    json report;
    std::vector<float> out;
    long delay = -1;
    // A delay of -1 means that no run has matched yet. The loop ends at the first match, so report
    // and out belong to that run. A mismatch alone is repeated; a status other than 0 ends the
    // test at once.
    for (int attempt = 0; attempt < 3 && delay < 0; ++attempt) {
        RunResult r = micHostRun({"loopback", bundle(), dir / "in.wav", dir / "out.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        report = json::parse(r.out);
        out = samplesOf(dir, dir / "out.wav");
        if (report["samplesMatch"] == true) delay = report["delayFrames"].get<long>();
    }
    ASSERT_GE(delay, 0) << report.dump();
    // 48 frames are one millisecond, so a delay of 960 frames prints as 20.0 ms.
    std::printf("loopback delay: %ld frames (%.1f ms)\n", delay, delay / 48.0);

    EXPECT_EQ(report["framesIn"], in.size());
    EXPECT_EQ(report["framesOut"], out.size());
    // The recording is made of whole blocks of 512 frames, so it is as a rule longer than delay
    // plus speech, and the remainder has to be silence.
    EXPECT_EQ(out.size() % 512, 0u);
    EXPECT_GE(delay, 960);  // the microphone waits for one buffer and 20 ms
    EXPECT_LT(delay, 9600 + 512);
    // Must hold before the comparison below, which reads in.size() samples starting at delay and
    // would otherwise run past the end of out.
    ASSERT_GE(out.size(), delay + in.size());
    // Silence, then every sample of the speech bit for bit, then silence again.
    for (long i = 0; i < delay; ++i) ASSERT_EQ(out[i], 0.0f) << "before the speech, at " << i;
    // Compares bytes, which is stricter than comparing floats: 0.0 and -0.0 are equal as numbers
    // but differ here.
    EXPECT_EQ(std::memcmp(out.data() + delay, in.data(), in.size() * sizeof(float)), 0);
    for (size_t i = delay + in.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "after the speech, at " << i;

    // Both devices went on once and off once.
    std::vector<std::pair<unsigned, std::string>> notifications;
    for (const json& n : report["notifications"]) notifications.push_back({n["object"], n["selector"]});
    // The order is nested: feed 4 starts before microphone 2 and stops after it. The selector is
    // the same for going on and going off, so position alone tells them apart.
    EXPECT_EQ(notifications,
              (std::vector<std::pair<unsigned, std::string>>{{4, "goin"}, {2, "goin"}, {2, "goin"}, {4, "goin"}}));
}

}  // namespace
}  // namespace ostrel::test
