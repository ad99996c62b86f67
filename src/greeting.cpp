// greeting: types a short message onto the console one character at a time,
// then waits for the keyboard before it ends.

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

// ---- Platform differences -------------------------------------------------
// What the typing needs of each platform, set up before it; what is only lent
// for it (Windows' fine timer tick) is handed back after it.
#if defined(_WIN32)
#include <windows.h>
// timeapi.h needs the types of windows.h.
#include <timeapi.h>

// The default timer tick of about 15.6 ms would stretch every pause to about
// 216 ms; a 1 ms tick keeps the rhythm at 200 ms. The wait needs no fine
// tick, so it is handed back before it.
static void typing_begins()
{
    timeBeginPeriod(1);
}
static void typing_ends()
{
    timeEndPeriod(1);
}
#else
#include <csignal>

// A reader that leaves a pipe early must not kill the run: a failed write is
// simply a character that was not seen, and the run goes on.
static void typing_begins()
{
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}
static void typing_ends() {}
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

    typing_begins();
    for (const char character : message) {
        // Flushed one by one so that the character is out, on a terminal or
        // down a pipe, before its pause begins. A failed write costs only its
        // own character: the stream's error is cleared, so the next one is
        // written all the same.
        std::cout.clear();
        std::cout.put(character).flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    typing_ends();

    // The wait: the rest of the line typed so far (keys pressed during the
    // typing count), then one more key. Reading flushes anything still held
    // for standard output, and end of input ends the wait at once.
    std::cin.clear();
    std::cin.ignore(255, '\n');
    std::cin.get();
    return 0;
}
