// Random names: the one source of them in the harness, for the folders it
// makes and the marks it hands on.
//
// Offers random_characters(). Promises characters drawn from the kernel's
// random source (getrandom), each of the alphabet as likely as the others,
// so that two runs on one machine do not choose alike. Asks for an alphabet
// of 1 to 256 characters; throws std::system_error when the kernel gives
// no random bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace harness {

inline constexpr std::string_view letters_and_digits =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::string_view hexadecimal_digits = "0123456789abcdef";

// `count` characters of `alphabet`.
std::string random_characters(std::size_t count, std::string_view alphabet);

} // namespace harness
