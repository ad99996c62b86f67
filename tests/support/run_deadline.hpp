// How long a run of the program is given (harness::Run::deadline): the
// longest a correct run takes by its platform's allowance, worked out from
// the message and its pause, the keys (or actions) of the run and the
// platform's start-up and end, and a margin beyond that. A run still going
// then is stopped, and its report names the text its next key waited for.
#pragma once

#include "rhythm_judge.hpp"

#include <harness/run.hpp>

#include <cstddef>

namespace support {

// Beyond the longest correct run, so that a run held up by a busy machine
// is told by the judge, which says how late it was, and not cut off first:
// 35 s. On one core shared with busy loops, where the suite's figures were
// tuned, a native run of the whole message was given its length and 35 s,
// and no correct run came near that; a run that late fails the judge
// anyway, whose allowances are measured facts of each platform.
inline constexpr harness::milliseconds run_margin{35'000};

// The longest a correct run of the first `characters` of the message takes
// on `allowance`'s platform: its start-up, a pause after each character
// with the lateness allowed by then, the delays of the run's keys (or
// actions) one after another, as if none of them overlapped the message,
// and the end: the answer to the last key, or the exit once the message is
// out.
harness::milliseconds longest_correct_run(const harness::Run& run, const Allowance& allowance,
                                          std::size_t characters = message.size());

// What a case does around its run, within its CTest timeout: its set-up
// and clean-up (a display server, a prefix copied, the wineserver waited
// for), which for the console window, the longest, take a few seconds.
inline constexpr harness::milliseconds run_setup_time{20'000};

// That and run_margin: the deadline of such a run. The test fails, naming
// both, where it leaves less than run_setup_time of the case's CTest
// timeout, which would then stop the case before the run's deadline could
// say what it waited for.
harness::milliseconds deadline_for(const harness::Run& run, const Allowance& allowance,
                                   std::size_t characters = message.size());

} // namespace support
