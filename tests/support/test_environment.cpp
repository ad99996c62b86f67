/*
 * Finds out what the machine lets a test case do, runs helper tools, and builds the commands and
 * environments that put a program under qemu, strace or Wine. The functions that give a reason
 * return an empty string when the case can run, and the two about namespaces share the answer of a
 * single unshare trial. Child processes are started through harness::run, where a failure is an
 * answer to refusal_of but a test failure to run_tool. The shared Wine settings build on one
 * another, from prefix to environment to run, and the standard error of such a run can then be
 * split into Wine's lines and the program's.
 */
#include "test_environment.hpp"

#include <harness/guard.hpp>
#include <harness/marks.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <linux/capability.h>

namespace support {

std::string reason_not_run(std::initializer_list<Tool> needed)
{
    // The first missing tool in the caller's order is the one named; later ones are not looked at.
    for (const Tool& tool : needed)
        if (!tool.found())
            return std::string("not run here: ") + tool.name + " (Debian package " + tool.package
                   + ") was not found";
    return "";
}

namespace {

// What unshare said when it asked the kernel for a namespace of its own, as
// root there ("unshare: ..."); empty where it was given one. Asked once.
const std::string& namespace_refused()
{
    // With --pid, only children of unshare enter the new process namespace, so --fork is needed
    // for /bin/true to run inside it.
    static const std::string said = refusal_of({"/usr/bin/unshare", "--user", "--map-root-user",
                                                "--mount", "--pid", "--fork", "/bin/true"});
    return said;
}

// Whether this process holds the privilege to change its root.
bool may_change_root()
{
    std::ifstream status("/proc/self/status");
    // The value is a mask in hexadecimal, one bit per capability. CAP_SYS_CHROOT is 18, so
    // 0000000000040000 shifted right by 18 leaves 1, and the answer is true.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_CHROOT) & 1U) != 0;
    // A status that cannot be read, or has no such line, counts as not holding the privilege.
    return false;
}

} // namespace

std::string refusal_of(const std::vector<std::string>& command)
{
    harness::Run tried;
    tried.command = command;
    tried.output = harness::Output::pipe;
    const harness::Outcome outcome = harness::run(tried);
    // The exit status alone decides: what a successful command wrote to standard error is dropped.
    if (outcome.exit_status == 0)
        return "";
    std::string errors = outcome.errors;
    while (!errors.empty() && errors.back() == '\n')
        errors.pop_back();
    // An empty answer means success, so a command that fails silently must still yield some text.
    return errors.empty() ? command.front() + " failed, saying nothing" : errors;
}

std::string reason_no_namespace()
{
    return namespace_refused().empty()
               ? ""
               : "not run here: no namespace of its own for a case (" + namespace_refused() + ")";
}

std::string reason_cannot_change_root()
{
    // A process that holds the privilege never starts the unshare trial, as the second test is
    // then skipped.
    return may_change_root() || namespace_refused().empty()
               ? ""
               : "not run here: rpm cannot change its root to a folder of the case's own, which "
                 "takes root or a user namespace ("
                     + namespace_refused() + ")";
}

std::string canned(const std::string& name)
{
    const std::string path = std::string(paths::test_data) + "/" + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // This marks the case as failed without ending it, so the caller goes on with an empty
        // string.
        ADD_FAILURE() << "cannot read " << path;
        return "";
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string processes_marked(const std::string& mark)
{
    std::string listed;
    // One line per process, and an empty string when there is none, which is what left_within
    // waits for.
    for (const harness::ProcEntry& process : harness::marked(mark))
        listed += "process " + std::to_string(process.pid()) + " " + process.name() + "\n";
    return listed;
}

std::string left_within(harness::milliseconds time, const std::function<std::string()>& left)
{
    const auto until = harness::Clock::now() + time;
    // The first look comes before the clock is checked, so even a time of zero looks once.
    std::string found = left();
    // Each look may read every process's environment: a few a second.
    while (!found.empty() && harness::Clock::now() < until) {
        std::this_thread::sleep_for(harness::milliseconds(50));
        found = left();
    }
    // What the last look found: empty if everything went in time, otherwise what still remained.
    return found;
}

std::string run_tool(const std::vector<std::string>& command, const std::string& directory,
                     const std::vector<std::string>& environment, harness::milliseconds deadline)
{
    harness::Run run;
    run.command = command;
    run.environment = environment;
    run.output = harness::Output::pipe;
    run.directory = directory;
    run.output_limit = 64 << 20; // a tool's report, not the program's output
    run.nicer = background_nicer;
    run.deadline = deadline;
    const auto outcome = harness::run(run);
    // An expectation does not stop the function, so the output is returned even after a failure.
    EXPECT_EQ(outcome.exit_status, 0) << command.front() << ": " << outcome.errors;
    return outcome.raw();
}

std::vector<std::string> under_qemu_command(const std::string& program)
{
    return {tools::qemu_aarch64.path, "-L", paths::arm64_sysroot, program};
}

std::vector<std::string> under_strace_command(const std::string& program,
                                              const std::vector<std::string>& options)
{
    // These four calls are the ones that typing_calls picks from.
    std::vector<std::string> command = {
        tools::strace.path, "-qq", "-e", "trace=write,read,nanosleep,clock_nanosleep", "-e",
        "signal=none"};
    command.insert(command.end(), options.begin(), options.end());
    // Options must stand before the "--", since strace takes what follows it as the command to
    // run.
    command.insert(command.end(), {"--", program});
    return command;
}

std::vector<std::string> wine_environment(const std::string& prefix)
{
    // The loader is named so that Wine starts its helpers with the same one.
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=fixme-all",
            std::string("WINELOADER=") + tools::wine.path,
            std::string("WINEDLLOVERRIDES=") + paths::wine_dll_overrides};
}

std::string shared_wine_prefix()
{
    const char* prefix = std::getenv("GREETING_SHARED_WINE_PREFIX");
    // An empty variable is treated like an unset one. Throwing ends the case here, before any Wine
    // command is built with a wrong prefix.
    if (prefix == nullptr || *prefix == '\0')
        throw std::runtime_error(
            "this case runs on the shared wineserver, but CTest did not give it the shared "
            "prefix (GREETING_SHARED_WINE_PREFIX): run it through CTest, and list it among its "
            "program's SHARED_WINE cases in tests/CMakeLists.txt, which also gives it the "
            "fixture that keeps the server running");
    return prefix;
}

std::vector<std::string> shared_wine_environment()
{
    std::vector<std::string> environment = wine_environment(shared_wine_prefix());
    environment.push_back(std::string("TMPDIR=") + paths::wine_tmp);
    return environment;
}

harness::Run under_wine_run(const std::string& exe)
{
    harness::Run run;
    run.command = {tools::wine.path, exe};
    run.environment = shared_wine_environment();
    return run;
}

bool wine_did_not_start(const harness::Outcome& outcome)
{
    // All four conditions must hold: a single byte of output, in either place, means that the run
    // is not counted as a failed start.
    return outcome.exit_status != 0 && outcome.output.empty() && outcome.file.empty()
           && outcome.errors.find("failed to map the shared user data") != std::string::npos;
}

namespace {

// Wine's messages start with a thread number and a class: "0048:err:...".
bool is_wine_message(const std::string& line)
{
    const auto colon = line.find(':');
    // The first character that is no lowercase hexadecimal digit must be the first colon. In
    // "0048:err:" both are at 4; in "error: x" the "r" at 1 comes before the colon at 5, so the
    // line is the program's.
    if (colon == std::string::npos || colon == 0
        || line.find_first_not_of("0123456789abcdef") != colon)
        return false;
    const auto kinds = {"err:", "fixme:", "warn:", "trace:"};
    return std::any_of(kinds.begin(), kinds.end(), [&](const char* kind) {
        return line.compare(colon + 1, std::char_traits<char>::length(kind), kind) == 0;
    });
}

} // namespace

WineErrors split_wine_errors(const std::string& errors)
{
    WineErrors split;
    std::istringstream lines(errors);
    // Each line goes to one side, in its original order. A last line without a line break gains
    // one.
    for (std::string line; std::getline(lines, line);)
        (is_wine_message(line) ? split.wine : split.program) += line + '\n';
    return split;
}

std::string wine_said(const WineErrors& errors)
{
    return "Wine's own messages on standard error: "
           + (errors.wine.empty() ? std::string("none") : "\n" + errors.wine);
}

} // namespace support
