#include "ends.hpp"

#include <harness/terminal.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace harness {

std::pair<Fd, Fd> make_terminal()
{
    Fd ours(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!ours.open())
        fail("posix_openpt");
    if (::grantpt(ours.get()) != 0 || ::unlockpt(ours.get()) != 0)
        fail("unlockpt");
    std::array<char, 128> name{};
    if (::ptsname_r(ours.get(), name.data(), name.size()) != 0)
        fail("ptsname_r");
    Fd theirs = open_checked(name.data(), O_RDWR | O_NOCTTY);
    // A program that lays out its screen (a console drawn on the terminal)
    // needs to know how big it is, as in any terminal window.
    winsize size{};
    size.ws_row = terminal_rows;
    size.ws_col = terminal_columns;
    if (::ioctl(ours.get(), TIOCSWINSZ, &size) != 0)
        fail("TIOCSWINSZ");
    return {std::move(ours), std::move(theirs)};
}

Fd make_anonymous_file()
{
    std::string folder = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0')
        folder = tmp;
    // Nameless from the start (O_TMPFILE): nothing is left however the
    // process ends.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) { // a filesystem without it
        std::string path = folder + "/harness-output-XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(path.c_str());
    }
    if (fd < 0)
        fail("a nameless file in " + folder);
    return Fd(fd);
}

std::string read_back(const Fd& file)
{
    std::string contents;
    std::array<char, 4096> buffer{};
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), offset);
        if (n <= 0)
            return contents;
        contents.append(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

} // namespace harness
