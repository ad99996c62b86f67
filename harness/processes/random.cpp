#include <harness/random.hpp>

#include <harness/descriptors.hpp>

#include <vector>

#include <sys/random.h>

namespace harness {

std::string random_characters(std::size_t count, std::string_view alphabet)
{
    std::vector<unsigned char> bytes(count);
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        fail("getrandom");
    std::string drawn;
    for (const unsigned char byte : bytes)
        drawn += alphabet[byte % alphabet.size()];
    return drawn;
}

} // namespace harness
