// Relaying a 6 MiB screenshot result: check that the app's answer line is one JSON object
// and place its bytes in the answer line for the agent, against a memcpy of the same bytes
// in the same run.

#include <cstring>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/json/lookup.h"
#include "bench/mcp/tool_result.h"
#include "bench/ratio_reporter.h"
#include "agent/link/app_socket.h"
#include "agent/mcp/forward.h"
#include "agent/mcp/jsonrpc.h"
#include "agent/mcp/relay.h"
#include "agent/mcp/session.h"

namespace {

// The app's answer line as the link reads it: simdjson's padding free behind the bytes.
std::string appLine() {
    std::string line = ostrel::bench::screenshotResult();
    line.reserve(line.size() + simdjson::SIMDJSON_PADDING);
    return line;
}

const std::string& line() {
    static const std::string text = appLine();
    return text;
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& source = line();
    std::string copy(source.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void BM_Relay(benchmark::State& state) {
    const std::string& source = line();
    ostrel::mcp::AnswerReaders readers;
    ostrel::link::ReadBuffer buffer;
    const ostrel::json::MayHold mayHold{source.find('\\') != std::string::npos, source.find('\r') != std::string::npos};
    for (auto _ : state) {
        // The bytes as the socket read leaves them, in a buffer that is used again.
        ostrel::link::assign(buffer, source);
        buffer.mayHold = mayHold;  // as the socket's reader notes it
        auto text = ostrel::mcp::answerObjectText(readers, buffer);
        if (!text) {
            state.SkipWithError("the answer line does not parse");
            break;
        }
        auto answer = ostrel::mcp::resultAround("7", *text);
        benchmark::DoNotOptimize(answer.head.data());
        benchmark::DoNotOptimize(buffer.bytes.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Relay)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ostrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.times.count("BM_Memcpy") && reporter.times.count("BM_Relay"))
        std::printf("relay of a %zu-byte tool result: %.1fx memcpy (bar 15x)\n", line().size(),
                    reporter.times["BM_Relay"] / reporter.times["BM_Memcpy"]);
    benchmark::Shutdown();
    return 0;
}
