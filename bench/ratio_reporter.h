// A console report that ends with each "<name>/store" benchmark's time as a multiple of its
// "<name>/raw" twin.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string goal) : goal_(std::move(goal)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // A benchmark that times itself carries "/manual_time"; its raw twin does not.
        for (const auto& run : runs) {
            std::string name = run.benchmark_name();
            if (const auto at = name.find("/manual_time"); at != std::string::npos) name.erase(at, 12);
            times_[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        fmt::print("\nstore time as a multiple of raw sqlite3 ({})\n", goal_);
        for (const auto& [name, t] : times_) {
            const auto slash = name.find("/store");
            if (slash == std::string::npos) continue;
            auto raw = times_.find(name.substr(0, slash) + "/raw" + name.substr(slash + 6));
            if (raw == times_.end() || raw->second == 0) continue;
            fmt::print("  {:<22} {:.2f}x\n", name.substr(0, slash), t / raw->second);
        }
    }

private:
    std::string goal_;
    std::map<std::string, double> times_;
};
