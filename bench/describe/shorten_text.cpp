// shortenText on texts of 2,000 characters cut to 600, against copying the same text (the
// least that flattening its line feeds can cost). The character tables are warm here: the
// pages a first use touches show in the hook-run benchmark instead.

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/hook/text.h"

namespace {

std::string repeatTo(const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    text.resize(bytes);
    return text;
}

const std::string kAscii = repeatTo("grep -rn 'TODO' src/ | sort\n", 2000);
const std::string kWide = repeatTo("日本語のテキスト、", 2000 * 3);      // three bytes each
const std::string kAccented = repeatTo("e\xCC\x81", 2000 * 3);           // letter and combining accent
const std::string kShortWide = repeatTo("日本語のテキスト、", 150 * 3);  // fits in code points

void copyText(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        std::string copy(*text);
        benchmark::DoNotOptimize(copy);
    }
}

void shorten(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::hook::shortenText(*text, 600));
}

// Prints each result's ratio to the copy of the same text.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void printRatios() const {
        for (const auto& [name, time] : times) {
            if (!name.starts_with("shorten/")) continue;
            auto baseline = times.find("copy/" + name.substr(name.find('/') + 1));
            if (baseline != times.end()) std::printf("%s: %.1fx the copy\n", name.c_str(), time / baseline->second);
        }
    }

private:
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    struct {
        const char* name;
        const std::string* text;
    } texts[] = {
        {"ascii_2000", &kAscii},
        {"non_ascii_2000", &kWide},
        {"accented_2000", &kAccented},
        {"non_ascii_150", &kShortWide},
    };
    for (const auto& t : texts) {
        benchmark::RegisterBenchmark((std::string("copy/") + t.name).c_str(), copyText, t.text);
        benchmark::RegisterBenchmark((std::string("shorten/") + t.name).c_str(), shorten, t.text);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
}
