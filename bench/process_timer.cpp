/*
 * Runs each program once per round, so that drift in the machine's speed falls on all of them, and
 * reduces the wall times to one median per program. Medians keep the order of the programs, and
 * the report measures each against the first, which must therefore be the baseline.
 */
#include "bench/process_timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ostrel::bench {

Medians timeProcesses(const std::vector<Timed>& programs, int rounds) {
    std::vector<std::vector<double>> samples(programs.size());
    // Rounds -5 to -1 warm up and are not recorded.
    for (int round = -5; round < rounds; ++round) {
        for (size_t i = 0; i < programs.size(); ++i) {
            auto start = std::chrono::steady_clock::now();
            test::RunResult r = test::runProgram(programs[i].program, programs[i].options);
            auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            if (r.status != 0) std::fprintf(stderr, "%s exited with %d\n", programs[i].label.c_str(), r.status);
            if (round >= 0) samples[i].push_back(took);
        }
    }
    Medians medians;
    for (auto& s : samples) {
        std::sort(s.begin(), s.end());
        // Needs at least one recorded round. For an even count this is the upper middle: index 20
        // of 40.
        medians.microseconds.push_back(s[s.size() / 2]);
    }
    return medians;
}

void report(const std::vector<Timed>& programs, const Medians& medians) {
    for (size_t i = 0; i < programs.size(); ++i) {
        std::printf("%-44s median %8.0f us   %.2fx %s\n", programs[i].label.c_str(), medians.microseconds[i],
                    medians.microseconds[i] / medians.microseconds[0], programs[0].label.c_str());
    }
}

}  // namespace ostrel::bench
