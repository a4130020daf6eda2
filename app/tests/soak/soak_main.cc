// `make soak`: the soak at full size, its figures printed; exits 1 when anything was lost, a
// cell was left unfinished, the reader saw an inconsistent log, the resident size grew after
// warm-up, or the program failed.
//
//   qlmr-soak [--changes 1000] [--runs 20] [--seed 1]
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "soak/soak.h"

int main(int argc, char** argv) {
    qlmr::soak::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const auto value = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--changes") options.changes = value;
        if (flag == "--runs") options.runs = value;
        if (flag == "--seed") options.seed = value;
    }
    const qlmr::soak::Report report = qlmr::soak::run(options);
    fmt::print("{}", qlmr::soak::format(report));
    const bool flat = qlmr::soak::memory_is_flat(report);
    fmt::print("memory flat after warm-up: {}\n", flat ? "yes" : "no");
    const bool sound = report.lost.empty() && report.problems.empty() && report.cells_unfinished == 0 &&
                       report.reader_violations == 0 && report.runs + report.runs_refused == options.runs &&
                       report.sections_unfinished == 0 && report.turns_unfinished == 0 && flat;
    return sound ? 0 : 1;
}
