#pragma once

// Runs the registered benchmarks and prints, for each pair named in ARatios, how many times
// slower the first is than the second (real time per iteration), so every figure is read
// against the raw engine measured in the same run. A benchmark with an argument is named with
// it ("BM_Locate/10000").

#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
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
                // Named without a fixed iteration count, minimum time or time kind
                // ("BM_Cycle", not "BM_Cycle/iterations:1"), as the pairs name them.
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                FTimes[name].push_back(run.real_accumulated_time / double(run.iterations));
            }
        }
    }
    // Of repetitions (--benchmark_repetitions=3), the fastest and the median.
    double Min(const std::string& AName) const { return Sorted(AName, 0); }
    double Median(const std::string& AName) const { return Sorted(AName, 1); }
    size_t Count(const std::string& AName) const {
        const auto it = FTimes.find(AName);
        return it == FTimes.end() ? 0 : it->second.size();
    }

private:
    double Sorted(const std::string& AName, int AWhich) const {
        const auto it = FTimes.find(AName);
        if (it == FTimes.end() || it->second.empty()) {
            return 0.0;
        }
        std::vector<double> times = it->second;
        std::sort(times.begin(), times.end());
        return AWhich == 0 ? times.front() : times[(times.size() - 1) / 2];
    }
    std::map<std::string, std::vector<double>> FTimes;
};

// Prints each pair's ratio of the fastest runs and of the median runs, with the times (ms).
inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::pair<std::string, std::string>>& ARatios) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, raw] : ARatios) {
        const double a = reporter.Min(ours);
        const double b = reporter.Min(raw);
        if (a > 0 && b > 0) {
            const double am = reporter.Median(ours);
            const double bm = reporter.Median(raw);
            std::printf("ratio %s / %s = %.2f (min %.1f / %.1f ms), median %.2f (%.1f / %.1f ms), "
                        "runs %zu / %zu\n",
                        ours.c_str(), raw.c_str(), a / b, a * 1e3, b * 1e3, am / bm, am * 1e3,
                        bm * 1e3, reporter.Count(ours), reporter.Count(raw));
        }
    }
    benchmark::Shutdown();
    return 0;
}
