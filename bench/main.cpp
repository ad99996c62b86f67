// greeting-bench: measures the typing rhythm of `greeting` beside what a user
// might reach for instead, all of them running at once, each on a
// pseudo-terminal of its own with its input at its end.
#include "contenders.hpp"
#include "figures.hpp"
#include "measure.hpp"
#include "plot.hpp"
#include "report.hpp"

#include <harness/guard.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The program's run, a pause after each character, and a second more for
// the contenders' starts and ends, in whole seconds.
std::string run_seconds()
{
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(bench::message_run);
    return std::to_string(whole.count() + 1);
}

std::string usage()
{
    return R"(usage: greeting-bench [--svg FILE] [--load] [--contenders LIST]

Runs greeting and the other ways of typing the same message at once, each on
its own pseudo-terminal, and prints a Markdown table of their rhythm.

  --svg FILE         also write a plot of every contender's intervals to FILE
  --load             keep every core busy during the run
  --contenders LIST  only these, comma-separated, from:
                     greeting, floor, pv, sh, python3
  --commands         print what each of them runs, and exit
  --help             show this and exit

A run takes about )"
           + run_seconds() + " seconds.\n";
}

struct Options {
    std::optional<std::string> svg_path;
    bool load = false;
    std::vector<std::string> wanted = {"greeting", "floor", "pv", "sh", "python3"};
    bool floor = false; // type at the floor, as a contender
    bool commands = false;
    bool help = false;
};

// "pv,sh" gives two names, and a trailing comma adds none. "pv,,sh" yields an empty name in the
// middle, which choose rejects; an empty list gives no names.
std::vector<std::string> split_list(const std::string& list)
{
    std::vector<std::string> names;
    std::istringstream items(list);
    for (std::string name; std::getline(items, name, ',');)
        names.push_back(name);
    return names;
}

// Nothing when the arguments make no sense.
std::optional<Options> parse(const std::vector<std::string>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--floor")
            options.floor = true;
        else if (args[i] == "--help")
            options.help = true;
        else if (args[i] == "--commands")
            options.commands = true;
        else if (args[i] == "--load")
            options.load = true;
        else if (args[i] == "--svg" && has_value)
            options.svg_path = args[++i];
        else if (args[i] == "--contenders" && has_value)
            options.wanted = split_list(args[++i]);
        else
            return std::nullopt;
    }
    return options;
}

// The wanted ones, in the order asked for; nothing if a name is unknown.
std::optional<std::vector<bench::Contender>> choose(const std::vector<std::string>& wanted)
{
    // /proc/self/exe is the running binary, so the floor contender is this program started again
    // with --floor.
    const auto all = bench::all_contenders(GREETING_PATH, "/proc/self/exe");
    std::vector<bench::Contender> chosen;
    for (const std::string& name : wanted) {
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const bench::Contender& c) { return c.name == name; });
        if (it == all.end()) {
            std::cerr << "greeting-bench: no contender named " << name << "\n";
            return std::nullopt;
        }
        // A copy, so a name given twice yields two contenders and two rows.
        chosen.push_back(*it);
    }
    return chosen;
}

// The result is built before busy is destroyed, so the load covers the runs from start to end, and
// its threads are joined before the caller prints. The optional lets Load, which can't be copied,
// start only on request.
std::vector<bench::Row> measure(const std::vector<bench::Contender>& contenders, bool load)
{
    std::optional<bench::Load> busy;
    if (load)
        busy.emplace();
    return bench::run_side_by_side(contenders);
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << usage();
        return 2;
    }
    if (options->floor)
        return bench::type_at_the_floor();
    if (options->help) {
        std::cout << usage();
        return 0;
    }
    harness::guard_this_process(); // so that a ^C leaves no contender running
    const auto contenders = choose(options->wanted);
    if (!contenders) {
        std::cerr << usage();
        return 2;
    }
    if (options->commands) {
        bench::print_commands(std::cout, *contenders);
        return 0;
    }
    try {
        const auto rows = measure(*contenders, options->load);
        bench::print_table(std::cout, rows, options->load);
        if (options->svg_path)
            bench::write_svg(*options->svg_path, rows, options->load);
    } catch (const std::exception& e) {
        std::cerr << "greeting-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
