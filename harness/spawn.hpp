// Starting a program as a shell would: its own descriptors, default signal
// dispositions, a session of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace harness {

// A command line and environment as execve takes them, laid out before the
// fork so that the child has nothing left to build.
class Command {
public:
    // `added` (NAME=value) replaces an inherited variable of the same name:
    // a program that reads its environment in another order (Wine, which
    // passes it on) sees one value, not two. `nicer` lowers the program's
    // priority by that much, as nice(1) does.
    Command(std::vector<std::string> arguments, std::vector<std::string> added,
            std::string directory, int nicer = 0);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command() = default;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }
    const char* directory() const { return directory_.c_str(); }
    int nicer() const { return nicer_; }
    const std::string& nicer_text() const { return nicer_text_; }

private:
    bool overridden(std::string_view inherited) const;

    std::vector<std::string> arguments_;
    std::vector<std::string> added_;
    std::string directory_; // empty: ours
    int nicer_;
    std::string nicer_text_; // as /proc/self/autogroup takes it
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// What the program gets as its descriptors 0, 1 and 2 (-1: closed), and the
// pseudo-terminal that becomes its controlling terminal (-1: none).
struct Descriptors {
    int in;
    int out;
    int err;
    int terminal;
};

// Forks and starts the program; the child exits with 127 when it cannot.
pid_t spawn(const Command& command, const Descriptors& descriptors);

} // namespace harness
