// Stand-ins for system calls that fail, preloaded into a guarded program to
// show its guard copes with them (LD_PRELOAD). GREETING_FAILING_CALL says
// which:
//   close_range   fails with ENOSYS, as before Linux 5.9 or in a container
//                 that forbids it
//   fork          the second fork of the process fails with EAGAIN, as when
//                 the user's process limit is reached
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

bool failing(const char* call)
{
    const char* named = std::getenv("GREETING_FAILING_CALL");
    return named != nullptr && std::strcmp(named, call) == 0;
}

int forks = 0; // a forked child counts on from its parent's count

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's are reserved
extern "C" int close_range(unsigned int first, unsigned int last, int flags)
{
    if (failing("close_range")) {
        errno = ENOSYS;
        return -1;
    }
    using Real = int (*)(unsigned int, unsigned int, int);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's result
    const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "close_range"));
    return real(first, last, flags);
}

extern "C" pid_t fork()
{
    if (failing("fork") && ++forks == 2) {
        errno = EAGAIN;
        return -1;
    }
    using Real = pid_t (*)();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's result
    const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fork"));
    return real();
}
