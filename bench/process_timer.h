#pragma once
// Times whole processes: each program is started the same way, with the same standard
// input, alternately, and the medians are compared.

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace ostrel::bench {

struct Timed {
    std::string label;
    std::string program;
    test::RunOptions options;
};

struct Medians {
    std::vector<double> microseconds;  // one median per program, in the order given
};

// Runs every program `rounds` times, interleaved, after a few warm-up runs.
Medians timeProcesses(const std::vector<Timed>& programs, int rounds);

// Prints "label: median us, ratio to baseline" lines; the first program is the baseline.
void report(const std::vector<Timed>& programs, const Medians& medians);

// The median of the minor page faults of `runs` runs of each program: the pages a run
// touches, which its start-up costs.
std::vector<long> minorPageFaults(const std::vector<Timed>& programs, int runs);

}  // namespace ostrel::bench
