#pragma once

// Rows of the one table `make bench` prints at its end: figure, measured, target, whether it
// is met. Each benchmark prints its rows and, with QV_BENCH_TABLE naming a file, appends them
// there as tab-separated lines, each figure after the heading set last (TableSection).

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::bench {

enum class Goal { kNone, kAtMost, kAtLeast };

// The heading of the rows that follow, printed and written before each of them in the file.
inline std::string& TableSection() {
    static std::string section;
    return section;
}

inline void SetTableSection(const std::string& heading) {
    TableSection() = heading;
    std::printf("%s:\n", heading.c_str());
}

// The row in the file only (for figures a benchmark prints in a form of its own).
inline void TableFileRow(const std::string& figure, const std::string& value,
                         const std::string& wanted = "-", const std::string& met = "-") {
    if (const char* file = std::getenv("QV_BENCH_TABLE"); file && *file) {
        if (FILE* f = std::fopen(file, "a")) {
            const std::size_t start = figure.find_first_not_of(' ');
            const std::string label = start == std::string::npos ? figure : figure.substr(start);
            const std::string& section = TableSection();
            std::fprintf(f, "%s%s%s\t%s\t%s\t%s\n", section.c_str(), section.empty() ? "" : ": ",
                         label.c_str(), value.c_str(), wanted.c_str(), met.c_str());
            std::fclose(f);
        }
    }
}

inline void TableRow(const std::string& figure, double measured, const std::string& unit,
                     Goal goal = Goal::kNone, double target = 0) {
    char value[64];
    if (measured < 0)
        std::snprintf(value, sizeof value, "(none)");
    else
        std::snprintf(value, sizeof value, "%.2f %s", measured, unit.c_str());
    std::string wanted = "-", met = "-";
    if (goal != Goal::kNone) {
        char t[64];
        std::snprintf(t, sizeof t, "%s %g %s", goal == Goal::kAtMost ? "<=" : ">=", target,
                      unit.c_str());
        wanted = t;
        const bool ok =
            measured >= 0 && (goal == Goal::kAtMost ? measured <= target : measured >= target);
        met = ok ? "met" : "MISSED";
    }
    std::printf("  %-58s %16s %16s %7s\n", figure.c_str(), value, wanted.c_str(), met.c_str());
    TableFileRow(figure, value, wanted, met);
}

}  // namespace qv::bench
