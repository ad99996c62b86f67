// Running the contenders side by side, each on a pseudo-terminal of its own.
#pragma once

#include "contenders.hpp"
#include "figures.hpp"

#include <harness/run.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// One contender's run, as the report and the plot read it.
struct Row {
    std::string name;
    std::string not_run; // why it was not run (Contender::not_run); empty where it was
    std::string error;   // why the run could not be made, if it could not
    harness::Outcome outcome;
    std::vector<double> intervals; // between characters, in ms
};

// How long each contender's run is given before it is stopped: a pause
// after each character of the message, and 35 s more for what a busy machine
// adds to the slowest of them (the shell loop starts `sleep` for every
// character), as the tests give the program's own runs.
inline const harness::milliseconds run_deadline = message_run + std::chrono::seconds(35);

// All of them at once; a run that cannot be made is that row's error.
std::vector<Row> run_side_by_side(const std::vector<Contender>& contenders);

// Every core kept busy for as long as it lives.
class Load {
public:
    Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    ~Load();

private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> burners_;
};

} // namespace bench
