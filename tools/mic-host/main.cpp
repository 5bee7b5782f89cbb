// mic-host: a stand-in for the audio server. It meets a plug-in only through its bundle, loading
// the executable and factory its Info.plist names, and then lists every object and property
// as JSON (list) or plays a file into the feed while recording the microphone on two real-time
// threads (loopback). Policy: --help prints the usage; any other option it does not know is a
// usage error (status 2).

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/mic-host/bundle.h"
#include "tools/mic-host/listing.h"
#include "tools/mic-host/loopback.h"
#include "tools/mic-host/wav.h"

using namespace ostrel::michost;

namespace {

constexpr const char* kUsage =
    "usage: mic-host list BUNDLE\n"
    "       mic-host loopback BUNDLE IN.wav OUT.wav\n"
    "       mic-host -h | --help\n"
    "The stand-in audio server: loads an audio-server plug-in bundle and lists every object\n"
    "and property as JSON, or plays a 48 kHz mono float WAVE file into the feed device and\n"
    "records the microphone to another.\n";

int usage(const std::string& problem = "") {
    if (!problem.empty()) std::fprintf(stderr, "mic-host: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "mic-host: %s\n", message.c_str());
    return 1;
}

std::string codeText(UInt32 code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = char((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

nlohmann::json notificationsJson(Host& host) {
    std::lock_guard<std::mutex> hold(host.lock);
    nlohmann::json list = nlohmann::json::array();
    for (const Notification& n : host.notifications)
        list.push_back({{"object", n.object},
                        {"selector", codeText(n.address.mSelector)},
                        {"scope", codeText(n.address.mScope)},
                        {"element", n.address.mElement}});
    return list;
}

void print(const nlohmann::json& j) { std::printf("%s\n", j.dump(2).c_str()); }

int loopback(LoadedDriver& loaded, Host& host, const std::string& inPath, const std::string& outPath) {
    Sound in;
    std::string error;
    if (!readFloatWav(inPath, &in, &error)) return fail(error);
    if (in.sampleRate != 48000 || in.channels != 1) return fail(inPath + " must be 48 kHz mono");

    LoopbackResult result;
    if (!runLoopback(loaded.driver, in.samples, &result, &error)) return fail(error);
    Sound out{48000, 1, result.recorded};
    if (!writeFloatWav(outPath, out, &error)) return fail(error);

    const long delay = findDelay(in.samples, result.recorded);
    print({{"framesIn", in.samples.size()},
           {"framesOut", result.recorded.size()},
           {"cycleFrames", kCycleFrames},
           {"feedCycles", result.feedCycles},
           {"microphoneCycles", result.microphoneCycles},
           {"delayFrames", delay >= 0 ? nlohmann::json(delay) : nlohmann::json(nullptr)},
           {"delaySeconds", delay >= 0 ? nlohmann::json(double(delay) / 48000.0) : nlohmann::json(nullptr)},
           {"samplesMatch", delay >= 0},
           {"notifications", notificationsJson(host)}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Options come before anything is loaded: help, or a usage error naming the option.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') return usage("unknown option " + arg);
    }
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (!((command == "list" && argc == 3) || (command == "loopback" && argc == 5))) return usage();

    Host host;
    LoadedDriver loaded;
    std::string error;
    if (!loadBundle(argv[2], host, loaded, &error)) return fail(error);

    int status = 0;
    if (command == "list") {
        nlohmann::json listing = listObjects(loaded.driver);
        listing["bundle"] = argv[2];
        listing["factory"] = loaded.factoryName;
        print(listing);
    } else {
        status = loopback(loaded, host, argv[3], argv[4]);
    }
    unloadBundle(loaded);
    // A report that could not be written is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return fail("cannot write standard output");
    return status;
}
