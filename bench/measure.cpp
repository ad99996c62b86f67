/*
 * Runs each contender that has a command on its own thread, all at once, and turns its character
 * times into intervals. Each thread writes to its own row alone, so no lock is needed, and the
 * rows are returned after every join.
 */
#include "measure.hpp"

#include <algorithm>
#include <exception>

namespace bench {
namespace {

void measure(const Contender& contender, Row& row)
{
    harness::Run run;
    run.command = contender.command;
    run.output = harness::Output::terminal;
    run.input = harness::Input::dev_null;
    run.deadline = run_deadline;
    if (!contender.input.empty()) {
        run.input = harness::Input::pipe;
        run.keys = {{contender.input, "", harness::milliseconds(0)}};
        run.end_input_after_keys = true;
    }
    try {
        row.outcome = harness::run(run);
    } catch (const std::exception& e) {
        row.error = e.what();
        return;
    }
    // Times of 0, 200 and 401 ms give intervals of 200 and 201; fewer than two times give none.
    const auto times = row.outcome.character_times();
    for (std::size_t t = 1; t < times.size(); ++t)
        row.intervals.push_back(harness::ms(times[t - 1], times[t]));
}

} // namespace

std::vector<Row> run_side_by_side(const std::vector<Contender>& contenders)
{
    // Sized before the first thread starts: the threads hold references to its elements, which
    // growing it would invalidate.
    std::vector<Row> rows(contenders.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        rows[i].name = contenders[i].name;
        if (contenders[i].command.empty())
            rows[i].not_run = contenders[i].not_run;
        else
            runs.emplace_back(measure, std::cref(contenders[i]), std::ref(rows[i]));
    }
    for (std::thread& run : runs)
        run.join();
    return rows;
}

Load::Load()
{
    for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i)
        burners_.emplace_back([this] {
            volatile unsigned long spin = 0;
            while (!done_.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
}

Load::~Load()
{
    // Set before the joins, which would otherwise wait for ever on spinning threads.
    done_ = true;
    for (std::thread& burner : burners_)
        burner.join();
}

} // namespace bench
