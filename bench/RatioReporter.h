#pragma once
// Console output of Google Benchmark, plus a table of ratios printed at the
// end: each benchmark named "<subject>/<case>" is divided by its floor,
// "<floor>/<case>", so the figure that matters (how far we are above the
// bare work) needs no arithmetic by the reader.
//
// Example: BM_Callback/s16x2 at 1.10 us and BM_BareMix/s16x2 at 1.00 us print
//   s16x2   BM_Callback / BM_BareMix = 1.10   (target <= 1.30)
// With --benchmark_repetitions=N the median of the N runs is used.
// Main thread only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kestro::Bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Pair {
        std::string subject;  // benchmark family name, e.g. "BM_Callback"
        std::string floor;    // e.g. "BM_BareMix"
        double target;        // largest ratio we accept; 0 prints none
    };

    explicit RatioReporter(std::vector<Pair> p) : pairs(std::move(p)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) {
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                // With --benchmark_report_aggregates_only only the aggregates come.
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }

    // Median real time per iteration of `name` ("family/case"), or -1.
    double Median(const std::string& name) const {
        auto given = medians.find(name);
        if (given != medians.end()) return given->second;
        auto it = times.find(name);
        if (it == times.end() || it->second.empty()) return -1;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    // Prints one line per case that has both a subject and a floor run.
    // Returns the number of ratios above their target.
    int PrintRatios() const {
        int over = 0;
        std::printf("\nRatios (median real time per iteration):\n");
        for (const Pair& pair : pairs) {
            for (const std::string& name : Names()) {
                const std::string prefix = pair.subject + "/";
                if (name.compare(0, prefix.size(), prefix) != 0) continue;
                const std::string rest = name.substr(prefix.size());
                const double s = Median(name);
                const double f = Median(pair.floor + "/" + rest);
                if (s < 0 || f <= 0) continue;
                const double ratio = s / f;
                const bool bad = pair.target > 0 && ratio > pair.target;
                over += bad ? 1 : 0;
                std::printf("  %-28s %s / %s = %6.3f", rest.c_str(), pair.subject.c_str(), pair.floor.c_str(),
                            ratio);
                if (pair.target > 0) std::printf("   (target <= %.2f%s)", pair.target, bad ? ", MISSED" : "");
                std::printf("\n");
            }
        }
        std::fflush(stdout);
        return over;
    }

private:
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : times) names.push_back(entry.first);
        for (const auto& entry : medians)
            if (times.count(entry.first) == 0) names.push_back(entry.first);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<Pair> pairs;
    std::map<std::string, std::vector<double>> times;  // run name -> real times, one per repetition
    std::map<std::string, double> medians;             // run name -> median reported by the library
};

}  // namespace Kestro::Bench
