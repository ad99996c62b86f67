/*
 * Prints the Markdown table: a line about the machine, the header, then one line for each row.
 * without_figures() decides first whether a row has anything to compute from, and print_row()
 * works out the figures only when it returns an empty string. The header, the alignment line and
 * both forms of a row must keep the same twelve columns.
 */
#include "report.hpp"

#include "figures.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

#include <sys/utsname.h>

namespace bench {
namespace {

std::string machine()
{
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it; the first processor's entry stands for them
            // all.
            model = line.substr(line.find(':') + 2);
            break;
        }
    utsname system{};
    ::uname(&system);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, "
           + system.sysname + " " + system.release;
}

// A row whose run gave no figures says why, in its first cell.
std::string without_figures(const Row& row)
{
    if (!row.not_run.empty())
        return row.not_run;
    if (!row.error.empty())
        return "error: " + row.error;
    // Past this check there is at least one interval, hence two character times, which print_row()
    // needs for its front() and back().
    if (row.intervals.empty())
        return "no output";
    return "";
}

void print_row(std::ostream& out, const Row& row)
{
    out << "| " << row.name << " | ";
    if (const std::string why = without_figures(row); !why.empty()) {
        // The name and the reason fill two cells and the bare bars leave the other ten empty.
        out << why << " |||||||||||\n";
        return;
    }
    const harness::Outcome& o = row.outcome;
    const auto times = o.character_times();
    const auto& intervals = row.intervals;
    const auto merged = std::count_if(intervals.begin(), intervals.end(),
                                      [](double i) { return i < merged_below_ms; });
    // The overshoot is the mean interval less the pause: a mean of 200.15 ms prints as 0.150. The
    // span runs from the first character to the last, in seconds, so it leaves out the start and
    // the exit, which have columns of their own.
    out << fixed(harness::ms(o.started, times.front()), 1) << " | " << intervals.size() << " | "
        << fixed(percentile(intervals, 0.5), 2) << " | " << fixed(percentile(intervals, 0.99), 2)
        << " | " << fixed(largest(intervals), 2) << " | " << fixed(mean(intervals) - pause_ms, 3)
        << " | " << merged << " | " << fixed(harness::ms(times.front(), times.back()) / 1000, 3)
        << " | " << fixed(harness::ms(times.back(), o.ended), 1) << " | "
        << fixed(static_cast<double>(o.cpu_us) / 1000, 1) << " | " << o.peak_rss_kib << " |\n";
}

} // namespace

void print_table(std::ostream& out, const std::vector<Row>& rows, bool loaded)
{
    out << "Machine: " << machine() << (loaded ? "; every core kept busy" : "; idle") << "\n\n"
        << "| contender | first character (ms) | intervals | median (ms) | p99 (ms) "
           "| max (ms) | overshoot (ms) | merged | span (s) | last to exit (ms) "
           "| CPU (ms) | peak RSS (KiB) |\n"
        << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const Row& row : rows)
        print_row(out, row);
}

} // namespace bench
