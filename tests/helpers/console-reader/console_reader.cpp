// console-reader <program.exe>: waits for the program to start, attaches to
// its console and writes, each time the console's cursor moves (as it does
// with every character written or echoed), one line: the cursor's row and
// column, then each row of the window's text, every field after a unit
// separator (0x1F). It ends when the program does, and leaves the console
// then, so as not to keep its window open.
//
// It looks every 2 ms, at the cursor alone, and reads the text only when the
// cursor has moved: every look is a round trip to the console, and reading
// the whole window each time would slow the program's own writing down.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

// The process running `name`, or 0.
DWORD find_process(const char* name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, name) == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

// The program, once it has started and has a console, attached to that
// console; null if that does not happen within 20 s.
HANDLE attach(const char* name)
{
    FreeConsole();
    for (int tries = 0; tries < 2000; ++tries) {
        const DWORD id = find_process(name);
        HANDLE program = id != 0 ? OpenProcess(SYNCHRONIZE, FALSE, id) : nullptr;
        if (program != nullptr && AttachConsole(id))
            return program;
        if (program != nullptr)
            CloseHandle(program);
        Sleep(10);
    }
    return nullptr;
}

// The window's text as one line of output; empty if it cannot be read. The
// rows are read in one go: a read runs on from the end of one row into the
// next.
std::string frame(HANDLE console, const CONSOLE_SCREEN_BUFFER_INFO& info)
{
    const SMALL_RECT window = info.srWindow;
    const auto width = static_cast<std::size_t>(info.dwSize.X);
    const auto rows = static_cast<std::size_t>(window.Bottom - window.Top + 1);
    std::string cells(width * rows, ' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterA(console, cells.data(), static_cast<DWORD>(cells.size()),
                                     COORD{0, window.Top}, &read))
        return "";
    std::string line = std::to_string(info.dwCursorPosition.Y - window.Top) + ","
                       + std::to_string(info.dwCursorPosition.X);
    for (std::size_t row = 0; row < rows; ++row) {
        std::string text = cells.substr(row * width, width);
        text.erase(text.find_last_not_of(' ') + 1);
        line += '\x1f' + text;
    }
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: console-reader <program.exe>\n", stderr);
        return 2;
    }
    // Each line as it is, without a CR added to its end.
    _setmode(_fileno(stdout), _O_BINARY);
    HANDLE program = attach(argv[1]);
    if (program == nullptr) {
        std::fprintf(stderr, "console-reader: no console of %s to attach to\n", argv[1]);
        return 1;
    }
    HANDLE console =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        std::fputs("console-reader: cannot open the console's screen\n", stderr);
        return 1;
    }
    // Once the program has ended its console is being taken down: nothing
    // more is read from it.
    COORD cursor{-1, -1};
    while (WaitForSingleObject(program, 0) == WAIT_TIMEOUT) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(console, &info)
            && (info.dwCursorPosition.X != cursor.X || info.dwCursorPosition.Y != cursor.Y)) {
            const std::string now = frame(console, info);
            if (!now.empty()) {
                std::printf("%s\n", now.c_str());
                std::fflush(stdout);
                cursor = info.dwCursorPosition;
            }
        }
        Sleep(2);
    }
    FreeConsole();
    return 0;
}
