#pragma once
// A console reporter that also keeps each benchmark's time per iteration (the median when
// the run repeats), so that a benchmark can print its ratio to a baseline of the same run.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace ostrel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // by benchmark name, in the run's time unit
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if ((run.run_type == Run::RT_Iteration && run.iterations > 0) || run.aggregate_name == "median")
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace ostrel::bench
