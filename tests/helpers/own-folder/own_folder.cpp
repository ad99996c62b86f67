// Runs a command in a folder of its own, made for this run and removed at
// its end however it ends (its guard removes it after a ^C or a timeout's
// SIGKILL): a case that works in the build folder, such as a second build of
// the project, shares its folder with no other run of it and leaves none
// behind, nor anything in the temporary folder (a compiler killed halfway
// leaves its temporary files there).
//
//   greeting-own-folder [--background] <in> <name> <command> [<argument>...]
//
// The folder is made in the folder <in>, named <name>-XXXXXX. The command
// works in its "work", which "<WORK>" in an argument stands for, and its
// temporary folder (TMPDIR) is its "tmp". It says where on standard output
// first ("greeting-own-folder: working in <folder>"). The command gets this
// program's standard streams, and this program ends with its exit status,
// or 128 and the number of the signal that ended it, or 127, saying why,
// when it cannot be started. With --background the
// command is background work beside the program's timed runs (a second
// build of the project), started nicer; without, a check that only needs a
// folder of its own, at this program's priority.
#include "scratch.hpp"

#include <harness/guard.hpp>
#include <harness/process.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr std::string_view placeholder = "<WORK>";

int run_in(const std::filesystem::path& folder, std::vector<std::string> command, bool background)
{
    const std::string work = (folder / "work").string();
    const std::string tmp = (folder / "tmp").string();
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(tmp);
    for (std::string& argument : command)
        for (auto at = argument.find(placeholder); at != std::string::npos;
             at = argument.find(placeholder, at + work.size()))
            argument.replace(at, placeholder.size(), work);
    std::cout << "greeting-own-folder: working in " << folder.string() << std::endl;
    // Background work is niced, this runner and its guard are not. Started
    // by a run that is background work itself, it is made no nicer than
    // background work: at nice 19 it would wait minutes on a busy core.
    // Either way it stays in this runner's session and scheduling group.
    const int nicer =
        background ? std::max(0, support::background_nicer - ::getpriority(PRIO_PROCESS, 0)) : 0;
    const harness::Command line(std::move(command), {"TMPDIR=" + tmp}, "", nicer,
                                harness::Command::Session::ours);
    std::optional<harness::Child> child;
    try {
        child.emplace(line, harness::Descriptors{0, 1, 2, -1});
    } catch (const std::system_error& error) {
        // As a shell says a command it cannot start, and ends.
        std::cerr << "greeting-own-folder: " << error.what() << "\n";
        return 127;
    }
    child->reap(true);
    const harness::Child::Ended& ended = child->ended().value();
    return ended.signal != 0 ? 128 + ended.signal : ended.exit_status;
}

} // namespace

int main(int argc, char** argv)
{
    harness::guard_this_process();
    const bool background = argc > 1 && std::string_view(argv[1]) == "--background";
    const int options = background ? 2 : 1; // with the program's name
    char** const arguments = argv + options;
    const int count = argc - options;
    if (count < 3) {
        std::cerr << "usage: greeting-own-folder [--background] <in> <name> <command> "
                     "[<argument>...]\n";
        return 2;
    }
    try {
        const support::Scratch work(arguments[1], arguments[0]);
        return run_in(work.path(), std::vector<std::string>(arguments + 2, arguments + count),
                      background);
    } catch (const std::exception& error) {
        std::cerr << "greeting-own-folder: " << error.what() << "\n";
        return 1;
    }
}
