// The .exe started as a double-click starts a console program on Windows: by
// the shell, with no console of its own to inherit, so that it gets a new
// console window. Here that is `wine start /unix`, on a display server of
// the test's own (Xvfb), with a wineserver of its own. The window's text is
// read back each time its cursor moves by a small Windows program of the
// tests' own (console-reader), attached to the program's console; the keys
// go to the window as a keyboard's would.
#include "console_frames.hpp"
#include "costs.hpp"
#include "cues.hpp"
#include "display_server.hpp"
#include "private_view.hpp"
#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"
#include "wine_server_folder.hpp"

#include <harness/background.hpp>
#include <harness/guard.hpp>
#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::Action;
using harness::Clock;
using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

// When Enter is pressed on the window: once the window shows `after`, and
// `delay` later.
struct Press {
    std::string after;
    milliseconds delay;
};

// An action taken on `press`'s cue, told where that cue stands in the
// window's text; an Enter pressed during the message is held unseen, so
// that no echo comes before it.
Action on(const Press& press, std::function<void()> take)
{
    const std::size_t by =
        press.after.empty() ? 0 : cues::shown_by(press.after, cues::Form::console);
    return Action{std::move(take), press.after, press.delay, by};
}

struct WindowCase {
    const char* name;
    Press first_enter; // one Enter does not end the program
    Press last_enter;  // and this one does
};

class ConsoleWindow : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT(tools::windows_exe, tools::console_reader, tools::wine, tools::wineserver,
                     tools::xvfb, tools::xdotool);
        if (const std::string why = private_view::reason_not_run(); !why.empty())
            GTEST_SKIP() << why;
        // A prefix of its own, so a wineserver of its own; what that keeps
        // in the temporary folder goes into a folder of the case's there.
        dir_ = scratch_.emplace("greeting-window").path();
        prefix_ = prefix_scratch_.emplace("window-prefix", paths::build_scratch).path() / "prefix";
        run_tool({paths::cmake, "-D", std::string("FROM=") + paths::wine_template, "-D",
                  "TO=" + prefix_.string(), "-P", paths::clone_wine_prefix});
        // Where the user has a runtime folder, Debian's Wine would keep the
        // prefix's server there, outside the build and temporary folders,
        // whatever TMPDIR says: its processes see an empty folder instead,
        // so that they keep it in the case's folder.
        fs::create_directory(dir_ / "no-runtime-folder");
        fs::create_directory(dir_ / "keymaps");
        display_server_.emplace(dir_ / "keymaps");
        ASSERT_FALSE(display_server_->display().empty()) << "Xvfb did not start";
        // For whoever looks for what a display server of the case left.
        std::cout << "On display " << display_server_->display() << std::endl;
    }

    // Everything it started is stopped, whatever happened.
    void TearDown() override
    {
        if (display_server_ && !display_server_->display().empty())
            run(in_view({tools::wineserver.path, "--kill"}), milliseconds(10'000));
        launcher_.reset();
        display_server_.reset();
        scratch_.reset();
        prefix_scratch_.reset();
    }

    // A Wine command, in the view its processes share.
    std::vector<std::string> in_view(const std::vector<std::string>& command) const
    {
        return private_view::command({{dir_ / "no-runtime-folder", "/run/user"}}, command);
    }

    std::vector<std::string> environment() const
    {
        std::vector<std::string> variables = wine_environment(prefix_.string());
        variables.push_back("DISPLAY=" + display_server_->display());
        variables.push_back("TMPDIR=" + dir_.string());
        return variables;
    }

    // A command with this case's display and prefix, run to its end or its deadline.
    harness::Outcome run(const std::vector<std::string>& command, milliseconds deadline) const
    {
        harness::Run run;
        run.command = command;
        run.environment = environment();
        run.output = Output::pipe;
        run.deadline = deadline;
        return harness::run(run);
    }

    // As Windows starts a console program that is double-clicked: by the
    // shell, with no console to inherit, so that it opens a window of its
    // own. Not waited for here: the reader is watching already. The shell
    // waits for it, to tell its exit status.
    void double_click()
    {
        launcher_.emplace(
            in_view({tools::wine.path, "start", "/wait", "/unix", tools::windows_exe.path}),
            environment());
    }

    // The program's console window, as the display server has it; empty if none.
    std::string window() const
    {
        const auto found =
            run({tools::xdotool.path, "search", "--name", "greeting\\.exe$"}, milliseconds(5000));
        const std::string ids = found.raw();
        return ids.substr(0, ids.find('\n'));
    }

    // Enter, pressed on the program's window.
    void press_enter() const
    {
        run({tools::xdotool.path, "key", "--window", window(), "Return"}, milliseconds(5000));
    }

    std::optional<Scratch> scratch_;
    std::optional<Scratch> prefix_scratch_;
    fs::path dir_;
    fs::path prefix_;
    std::optional<DisplayServer> display_server_;
    std::optional<harness::Background> launcher_;
};

TEST_P(ConsoleWindow, TypesTheMessageAndClosesOnTheRightEnter)
{
    const WindowCase& c = GetParam();
    bool open_before_last_enter = false;
    Clock::time_point last_enter;
    harness::Run reading;
    reading.command = in_view({tools::wine.path, tools::console_reader.path, "greeting.exe"});
    reading.environment = environment();
    reading.output = Output::pipe;
    reading.output_limit = 1 << 20; // a frame for every character, 30 KB in all
    // Cues are looked for in the window's text as it stands now.
    reading.shown = console_frames::last_text;
    // The reader watches for the program's window; the program is launched
    // as a double-click launches it, then Enter is pressed on its window.
    const std::function<void()> launch_greeting = [this] { double_click(); };
    const std::function<void()> enter = [this] { press_enter(); };
    const std::function<void()> last = [&, this] {
        open_before_last_enter = !window().empty();
        last_enter = Clock::now();
        press_enter();
    };
    reading.actions = {Action{launch_greeting, "", milliseconds(0)}, on(c.first_enter, enter),
                       on(c.last_enter, last)};
    reading.deadline = deadline_for(reading, in_console_window);
    const auto outcome = harness::run(reading);
    EXPECT_EQ(outcome.waited_for, "")
        << "an Enter waited for \"" << outcome.waited_for << "\", which the window never showed";
    const auto frames = console_frames::read_frames(outcome.output);
    ASSERT_FALSE(frames.empty()) << "console-reader read nothing: " << outcome.errors;
    SCOPED_TRACE("the window at the end:\n" + frames.back().picture());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;

    expect_typed_on_screen(frames, outcome.started, in_console_window, Wrapping::at_once);
    if (HasFatalFailure())
        return;

    // console-reader ends as the program does.
    expect_ended_by_key(outcome, 2, in_console_window);
    EXPECT_TRUE(open_before_last_enter) << "the window closed before the last Enter";
    expect_screen(frame_at(frames, last_enter), laid_out(message + "\n", Wrapping::at_once),
                  "just before the last Enter");
    while (!window().empty() && Clock::now() < last_enter + milliseconds(1000))
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(window(), "") << "the window was still open a second after the last Enter";
    EXPECT_EQ(launcher_->exit_status(milliseconds(5000)), 0) << "the program's exit status";
    const auto server = run(in_view({tools::wineserver.path, "--wait"}), milliseconds(10'000));
    EXPECT_FALSE(server.timed_out) << "something of the run was still going 10 s after it ended";
    if (const auto runtime = wine_server_folder::in_runtime_folder(prefix_.string())) {
        EXPECT_FALSE(fs::exists(fs::path(runtime->in) / runtime->name))
            << "the prefix's server worked in the runtime folder";
    }
}

GREETING_COST("Greeting/ConsoleWindow.*", window);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, ConsoleWindow,
    testing::Values(
        // One Enter once the message is out keeps the window open 1.5 s
        // later; the second closes it.
        WindowCase{.name = "EnterThenEnter",
                   .first_enter = {.after = expected::last_line, .delay = cues::well_into_the_wait},
                   .last_enter = {.after = "", .delay = milliseconds(1500)}},
        // An Enter while the message is being typed counts as the first.
        WindowCase{.name = "EnterWhileTypingThenEnter",
                   .first_enter = {.after = cues::part_way(), .delay = milliseconds(0)},
                   .last_enter = {.after = expected::last_line,
                                  .delay = cues::well_into_the_wait}}),
    case_name<WindowCase>);
// clang-format on

} // namespace
