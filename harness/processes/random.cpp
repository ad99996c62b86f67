#include <harness/random.hpp>

#include <harness/descriptors.hpp>

#include <array>

#include <sys/random.h>

namespace harness {

std::string random_characters(std::size_t count, std::string_view alphabet)
{
    // A byte at or above the last whole multiple of the alphabet's size is
    // drawn again, so that no character is likelier than another.
    const std::size_t usable = 256 - 256 % alphabet.size();
    std::string drawn;
    while (drawn.size() < count) {
        std::array<unsigned char, 64> bytes{};
        if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            fail("getrandom");
        for (const unsigned char byte : bytes)
            if (byte < usable && drawn.size() < count)
                drawn += alphabet[byte % alphabet.size()];
    }
    return drawn;
}

} // namespace harness
