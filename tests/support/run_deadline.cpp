/*
 * Sums a run's worst case in milliseconds as a double, rounds once, then adds the margin and
 * checks the result against the CTest timeout.
 */
#include "run_deadline.hpp"

#include "paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace support {

harness::milliseconds longest_correct_run(const harness::Run& run, const Allowance& allowance,
                                          std::size_t characters)
{
    // Under Wine, 100 characters add 350 + 100 * 2 = 550 ms of lateness to the start-up and the
    // pauses.
    double ms = allowance.startup_ms + scheduled_ms(characters) + allowance.late_ms
                + static_cast<double>(characters) * allowance.late_per_pause_ms;
    for (const harness::Keys& key : run.keys)
        ms += static_cast<double>(key.delay.count());
    for (const harness::Action& action : run.actions)
        ms += static_cast<double>(action.delay.count());
    ms += run.keys.empty() && run.actions.empty() ? allowance.exit_ms : allowance.reply_ms;
    // Rounded up, as the cast alone would drop a fraction and fall short of the bound.
    return harness::milliseconds(static_cast<long long>(std::ceil(ms)));
}

harness::milliseconds deadline_for(const harness::Run& run, const Allowance& allowance,
                                   std::size_t characters)
{
    const harness::milliseconds deadline =
        longest_correct_run(run, allowance, characters) + run_margin;
    const harness::milliseconds timeout = std::chrono::seconds(paths::case_timeout_s);
    // EXPECT, not ASSERT, which cannot be used in a function returning a value: the deadline is
    // still returned after a failure. A 120 s timeout leaves 120 - 35 - 20 = 65 s for the longest
    // correct run.
    EXPECT_LE(deadline + run_setup_time, timeout)
        << "the run's deadline, " << deadline.count() << " ms, leaves less than "
        << run_setup_time.count() << " ms of the case's CTest timeout, " << timeout.count()
        << " ms (greeting_timeout in tests/CMakeLists.txt)";
    return deadline;
}

} // namespace support
