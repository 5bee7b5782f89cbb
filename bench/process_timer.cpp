/*
 * Runs whole programs through runProgram and reduces each one's samples to a median, either of
 * wall time or of minor page faults. Results are matched to programs by index, so report needs the
 * same list, in the same order, that timeProcesses was given.
 */
#include "bench/process_timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

namespace ostrel::bench {

Medians timeProcesses(const std::vector<Timed>& programs, int rounds) {
    std::vector<std::vector<double>> samples(programs.size());
    // Rounds -5 to -1 are warm-up and go unrecorded. Alternating programs within a round spreads a
    // drift in machine load over them all.
    for (int round = -5; round < rounds; ++round) {
        for (size_t i = 0; i < programs.size(); ++i) {
            auto start = std::chrono::steady_clock::now();
            test::RunResult r = test::runProgram(programs[i].program, programs[i].options);
            auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            // A failing run is only reported; its time still counts.
            if (r.status != 0) std::fprintf(stderr, "%s exited with %d\n", programs[i].label.c_str(), r.status);
            if (round >= 0) samples[i].push_back(took);
        }
    }
    Medians medians;
    for (auto& s : samples) {
        std::sort(s.begin(), s.end());
        // Needs at least one recorded round. For 40 samples this takes index 20, the upper of the
        // middle two, without averaging.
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

std::vector<long> minorPageFaults(const std::vector<Timed>& programs, int runs) {
    // The children's counts grow by each child's own when it is waited for, and runProgram
    // waits for the one it starts.
    auto childrensFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_minflt;
    };
    std::vector<long> medians;
    for (const auto& program : programs) {
        std::vector<long> faults;
        for (int run = 0; run < runs; ++run) {
            long before = childrensFaults();
            test::runProgram(program.program, program.options);
            // Any other child reaped between the two readings would be counted too.
            faults.push_back(childrensFaults() - before);
        }
        std::sort(faults.begin(), faults.end());
        medians.push_back(faults[faults.size() / 2]);
    }
    return medians;
}

}  // namespace ostrel::bench
