// greeting-bench: measures the typing rhythm of `greeting` beside what a user
// might reach for instead, all of them running at once, each on a
// pseudo-terminal of its own with its input at its end.
#include "expected_message.hpp"
#include "harness.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

using expected::message;

// The nominal gap between two characters; the overshoot column is the mean interval minus this.
constexpr double pause_ms = 200;
// An interval under this, half the nominal pause, is counted as merged.
constexpr double merged_below_ms = 100;

const char* const usage = R"(usage: greeting-bench [--svg FILE] [--load] [--contenders LIST]

Runs greeting and the other ways of typing the same message at once, each on
its own pseudo-terminal, and prints a Markdown table of their rhythm.

  --svg FILE         also write a plot of every contender's intervals to FILE
  --load             keep every core busy during the run
  --contenders LIST  only these, comma-separated, from:
                     greeting, floor, pv, sh, python3
  --help             show this and exit

A run takes about 26 seconds.
)";

// The best the operating system allows: one-byte writes, each followed by a
// plain 200 ms sleep. Run as `greeting-bench --floor`.
int type_at_the_floor()
{
    // One write call per character, with no buffering in between; the message's 126 characters at
    // 200 ms each take about 25.2 seconds.
    for (const char c : message) {
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, &c, 1);
        // clock_nanosleep stores the unslept remainder in pause when a signal interrupts it, so
        // the loop goes on with what is left instead of starting the 200 ms afresh.
        timespec pause{0, 200'000'000};
        while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) != 0) {
        }
    }
    return 0;
}

// Tries the PATH directories in order and returns the first candidate that access reports as
// executable; an unset PATH falls back to /usr/bin:/bin.
std::optional<std::string> on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry stands for the current directory, so it becomes "./name".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

struct Contender {
    std::string name;
    std::vector<std::string> command; // empty: not found
};

// One contender's result. Its run thread fills outcome and intervals, and the table and plot read
// them only after that thread has been joined.
struct Row {
    std::string name;
    bool found = false;
    harness::Outcome outcome;
    std::vector<double> intervals;
};

// Sorts a copy, so the caller's intervals keep their time order, which the plot relies on. values
// must not be empty.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // With 125 values, p 0.5 gives ceil(62.5) - 1 = 62, the middle one, and p 0.99 gives
    // ceil(123.75) - 1 = 123, the second largest.
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// The 0.0 start value makes the sum a double; an integer 0 would truncate at each addition. values
// must not be empty.
double mean(const std::vector<double>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Fixed notation makes the precision count digits after the point: 200.0614 with 2 decimals
// becomes 200.06.
std::string fixed(double value, int decimals)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

// Describes the processor and kernel for the line above the table. Without a model name line in
// /proc/cpuinfo, the placeholder text remains.
std::string machine()
{
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            // The value starts two places past the colon, after ": "; the first processor's entry
            // stands for the whole machine.
            model = line.substr(line.find(':') + 2);
            break;
        }
    utsname system{};
    ::uname(&system);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, "
           + system.sysname + " " + system.release;
}

// Prints one Markdown line per row, in the order given. Rows without figures are settled first,
// because front, back, percentile and max_element need non-empty lists.
void print_table(const std::vector<Row>& rows, bool loaded)
{
    std::cout << "Machine: " << machine() << (loaded ? "; every core kept busy" : "; idle")
              << "\n\n"
              << "| contender | first character (ms) | intervals | median (ms) | p99 (ms) "
                 "| max (ms) | overshoot (ms) | merged | span (s) | last to exit (ms) "
                 "| CPU (ms) | peak RSS (KiB) |\n"
              << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const Row& row : rows) {
        std::cout << "| " << row.name << " | ";
        if (!row.found) {
            // The first of these eleven bars closes the message cell and the other ten close empty
            // cells, which brings the line to the header's twelve columns.
            std::cout << "not found |||||||||||\n";
            continue;
        }
        const harness::Outcome& o = row.outcome;
        const auto times = o.character_times();
        // A single character gives a time but no interval, so it ends up here too.
        if (times.empty() || row.intervals.empty()) {
            std::cout << "no output |||||||||||\n";
            continue;
        }
        const auto merged = std::count_if(row.intervals.begin(), row.intervals.end(),
                                          [](double i) { return i < merged_below_ms; });
        // The cells follow the header's order. The span is divided by 1000 to turn milliseconds
        // into seconds, and cpu_us to turn microseconds into milliseconds.
        std::cout << fixed(harness::ms(o.started, times.front()), 1) << " | "
                  << row.intervals.size() << " | " << fixed(percentile(row.intervals, 0.5), 2)
                  << " | " << fixed(percentile(row.intervals, 0.99), 2) << " | "
                  << fixed(*std::max_element(row.intervals.begin(), row.intervals.end()), 2)
                  << " | " << fixed(mean(row.intervals) - pause_ms, 3) << " | " << merged << " | "
                  << fixed(harness::ms(times.front(), times.back()) / 1000, 3) << " | "
                  << fixed(harness::ms(times.back(), o.ended), 1) << " | "
                  << fixed(static_cast<double>(o.cpu_us) / 1000, 1) << " | " << o.peak_rss_kib
                  << " |\n";
    }
}

// One panel per contender: its intervals in order, the 200 ms line marked.
void write_svg(const std::string& path, const std::vector<Row>& rows, bool loaded)
{
    constexpr int width = 920;
    constexpr int panel = 110;
    constexpr int left = 120;
    constexpr int top = 40;
    constexpr int plot_width = 600;
    constexpr double low = 180; // ms shown; beyond is drawn at the edge
    constexpr double high = 240;
    std::ofstream svg(path);
    // Five rows give 40 + 5 * 110 + 30 = 620; the last 30 hold the caption.
    const int height = top + panel * static_cast<int>(rows.size()) + 30;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"10\" y=\"22\" font-size=\"15\">Interval between characters, ms ("
        << (loaded ? "every core busy" : "idle machine") << ")</text>\n";
    // SVG's y grows downwards, so high sits at the top of the panel: in row 0, 240 gives 50, 200
    // gives about 103.3 and 180 gives 130. Clipping keeps an outlier from running into the
    // neighbouring panel.
    const auto y_of = [&](int row, double value) {
        const double clipped = std::clamp(value, low, high);
        return top + row * panel + 10 + (high - clipped) / (high - low) * (panel - 30);
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = static_cast<int>(r);
        const Row& contender = rows[r];
        svg << "<text x=\"10\" y=\"" << y_of(row, 200) + 4 << "\">" << contender.name
            << "</text>\n";
        for (double mark : {low, 200.0, high})
            svg << "<text x=\"" << left - 8 << "\" y=\"" << y_of(row, mark) + 4
                << "\" text-anchor=\"end\" fill=\"#666\">" << mark << "</text>\n";
        svg << "<rect x=\"" << left << "\" y=\"" << y_of(row, high) << "\" width=\"" << plot_width
            << "\" height=\"" << y_of(row, low) - y_of(row, high)
            << "\" fill=\"#f6f6f6\" stroke=\"#ccc\"/>\n"
            << "<line x1=\"" << left << "\" x2=\"" << left + plot_width << "\" y1=\""
            << y_of(row, 200) << "\" y2=\"" << y_of(row, 200)
            << "\" stroke=\"#d33\" stroke-dasharray=\"4 3\"/>\n";
        // The frame and label are already drawn, so a contender without data still gets a panel,
        // with the reason in it.
        if (!contender.found || contender.intervals.empty()) {
            svg << "<text x=\"" << left + 10 << "\" y=\"" << y_of(row, 225) << "\" fill=\"#666\">"
                << (contender.found ? "no output" : "not found") << "</text>\n";
            continue;
        }
        svg << "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\" points=\"";
        // 126 characters make 125 intervals, so each gets 600 / 125 = 4.8 units, and the 0.5 below
        // puts its point in the middle: the first at x 122.4, the last at 717.6.
        const double step = plot_width / 125.0;
        for (std::size_t i = 0; i < contender.intervals.size(); ++i)
            svg << fixed(left + step * (static_cast<double>(i) + 0.5), 1) << ','
                << fixed(y_of(row, contender.intervals[i]), 1) << ' ';
        svg << "\"/>\n"
            << "<text x=\"" << left + plot_width + 8 << "\" y=\"" << y_of(row, 200) + 4
            << "\" fill=\"#333\">median " << fixed(percentile(contender.intervals, 0.5), 1)
            << ", max "
            << fixed(*std::max_element(contender.intervals.begin(), contender.intervals.end()), 1)
            << "</text>\n";
    }
    svg << "<text x=\"" << left << "\" y=\"" << height - 10
        << "\" fill=\"#666\">interval 1 to 125, in order; red: 200 ms; values beyond the panel are "
           "drawn at its edge</text>\n</svg>\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> svg_path;
    bool load = false;
    std::vector<std::string> wanted = {"greeting", "floor", "pv", "sh", "python3"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Acted on as soon as it is met, before the message file or any thread exists, since in
        // this mode the process is itself a contender.
        if (args[i] == "--floor")
            return type_at_the_floor();
        if (args[i] == "--help") {
            std::cout << usage;
            return 0;
        }
        if (args[i] == "--load") {
            load = true;
        } else if (args[i] == "--svg" && i + 1 < args.size()) {
            // The i + 1 test guards this step: --svg as the last argument falls through to the
            // usage text and exit code 2.
            svg_path = args[++i];
        } else if (args[i] == "--contenders" && i + 1 < args.size()) {
            // The list replaces the default one. An empty item, as in "pv,,sh", becomes an empty
            // name and is rejected further down as unknown.
            wanted.clear();
            std::istringstream list(args[++i]);
            for (std::string name; std::getline(list, name, ',');)
                wanted.push_back(name);
        } else {
            std::cerr << usage;
            return 2;
        }
    }

    // pv reads the message from a file of its own.
    std::string message_file = "/tmp/greeting-bench-XXXXXX";
    // mkstemp overwrites the six X's in place, so it must run before the commands below copy
    // message_file.
    const int fd = ::mkstemp(message_file.data());
    if (fd < 0
        || ::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
        std::perror("greeting-bench: message file");
        return 1;
    }
    ::close(fd);

    // Puts the tool's full path in front of its arguments; a missing tool gives an empty command,
    // which later marks the row as not found.
    const auto found = [](const std::string& name, std::vector<std::string> rest) {
        const auto path = on_path(name);
        if (!path)
            return std::vector<std::string>{};
        rest.insert(rest.begin(), *path);
        return rest;
    };
    // The outside tools share the 200 ms pace: pv is limited to 5 bytes a second, the loops sleep
    // 0.2 s. In the sh loop r is m without its first character, and cutting r off m leaves that
    // character, so abc prints a and goes on with bc. The extra "sh" argument fills $0, which
    // makes the message $1.
    const std::vector<Contender> all = {
        {"greeting", {GREETING_PATH}},
        {"floor", {"/proc/self/exe", "--floor"}},
        {"pv", found("pv", {"-qL", "5", message_file})},
        {"sh", found("sh", {"-c",
                            "m=$1; while [ -n \"$m\" ]; do r=${m#?}; printf '%s' \"${m%\"$r\"}\";"
                            " m=$r; sleep 0.2; done",
                            "sh", message})},
        {"python3",
         found("python3", {"-c",
                           "import sys, time\n"
                           "for c in sys.argv[1]:\n"
                           "    sys.stdout.write(c); sys.stdout.flush(); time.sleep(0.2)\n",
                           message})},
    };
    std::vector<Contender> contenders;
    // Rows come out in the order asked for, and a name given twice runs twice. An unknown name
    // ends the program, so the message file is removed first.
    for (const std::string& name : wanted) {
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const Contender& c) { return c.name == name; });
        if (it == all.end()) {
            std::cerr << "greeting-bench: no contender named " << name << "\n" << usage;
            ::unlink(message_file.c_str());
            return 2;
        }
        contenders.push_back(*it);
    }

    std::atomic<bool> done{false};
    std::vector<std::thread> burners;
    // hardware_concurrency may return 0 when it can't tell, hence at least one burner.
    if (load)
        for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i)
            burners.emplace_back([&done] {
                // volatile keeps the additions as real memory accesses; relaxed order is enough
                // because done carries no other data with it.
                volatile unsigned long spin = 0;
                while (!done.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });

    // Sized before the threads start and not resized after, since each thread holds a reference to
    // its own element. Having one row each, they need no lock.
    std::vector<Row> rows(contenders.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        rows[i].name = contenders[i].name;
        rows[i].found = !contenders[i].command.empty();
        if (!rows[i].found)
            continue;
        runs.emplace_back([&row = rows[i], &contender = contenders[i]] {
            harness::Run run;
            run.command = contender.command;
            run.output = harness::Output::terminal;
            run.input = harness::Input::dev_null;
            row.outcome = harness::run(run);
            const auto times = row.outcome.character_times();
            // Starts at 1 because an interval needs a predecessor; none or one character leaves
            // the list empty.
            for (std::size_t t = 1; t < times.size(); ++t)
                row.intervals.push_back(harness::ms(times[t - 1], times[t]));
        });
    }
    for (std::thread& run : runs)
        run.join();
    // Set only once the runs are joined, so that the load lasts as long as the slowest contender,
    // and before the burners are joined, as they spin until they see it.
    done = true;
    for (std::thread& burner : burners)
        burner.join();
    ::unlink(message_file.c_str());

    print_table(rows, load);
    if (svg_path)
        write_svg(*svg_path, rows, load);
    return 0;
}
