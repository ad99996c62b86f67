// greeting: types a short message onto the console one character at a time,
// then waits for the keyboard before it ends.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>

// ---- Platform differences -------------------------------------------------
#if defined(_WIN32)
#include <windows.h>
// timeapi.h needs the types of windows.h.
#include <timeapi.h>
#else
#include <csignal>
#endif
// ---------------------------------------------------------------------------

int main()
{
    const std::string message = "I Love C++\n"
                                "I Love JavaScript\n"
                                "How can I KISS them? :D\n"
                                "\n"
                                "Designed jsut for fun to make you smile;\n"
                                "Just like you do now. :D\n"
                                "thanks";

    // ---- Platform differences ---------------------------------------------
#if defined(_WIN32)
    // The default timer tick of about 15.6 ms would stretch every pause to
    // about 216 ms; a 1 ms tick keeps the rhythm at 200 ms.
    timeBeginPeriod(1);
#else
    // A reader that leaves a pipe early must not kill the run: a failed write
    // is simply a character that was not seen, and the run goes on.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
    // -----------------------------------------------------------------------

    // NOLINTNEXTLINE(modernize-loop-convert): the position is the loop's one piece of state
    for (std::uint32_t position = 0; position < message.size(); ++position) {
        // Flushed one by one so that the character is out, on a terminal or
        // down a pipe, before its pause begins.
        std::cout.put(message[position]).flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

#if defined(_WIN32)
    timeEndPeriod(1); // the wait needs no fine tick
#endif

    // The wait: the rest of the line typed so far (keys pressed during the
    // typing count), then one more key. Reading flushes anything still held
    // for standard output, and end of input ends the wait at once.
    std::cin.clear();
    std::cin.ignore(255, '\n');
    std::cin.get();
    return 0;
}
