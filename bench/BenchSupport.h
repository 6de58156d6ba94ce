#pragma once

// Runs the registered benchmarks and prints, for each pair named in ARatios, how many times
// slower the first is than the second (real time per iteration), so every figure is read
// against the raw engine measured in the same run. A benchmark with an argument is named with
// it ("BM_Locate/10000").

#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& ARuns) override {
        ConsoleReporter::ReportRuns(ARuns);
        for (const Run& run : ARuns) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // Of repetitions (--benchmark_repetitions), the fastest: the others waited for
                // something else on the machine.
                const double time = run.real_accumulated_time / double(run.iterations);
                // Named without a fixed iteration count ("BM_Cycle", not
                // "BM_Cycle/iterations:1"), as the pairs name them.
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                const auto known = FTimes.find(name);
                if (known == FTimes.end() || time < known->second) {
                    FTimes[name] = time;
                }
            }
        }
    }
    double Time(const std::string& AName) const {
        const auto it = FTimes.find(AName);
        return it == FTimes.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> FTimes;
};

inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::pair<std::string, std::string>>& ARatios) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, raw] : ARatios) {
        const double a = reporter.Time(ours);
        const double b = reporter.Time(raw);
        if (a > 0 && b > 0) {
            std::printf("ratio %s / %s = %.2f\n", ours.c_str(), raw.c_str(), a / b);
        }
    }
    benchmark::Shutdown();
    return 0;
}
