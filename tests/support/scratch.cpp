#include "scratch.hpp"

#include <harness/guard.hpp>

#include <iostream>

namespace support {

Scratch::Scratch(const std::string& name, const std::filesystem::path& in)
    : folder_(in.string(), name + "-"), path_(folder_.path())
{
    harness::guard_removes(folder_); // should the test be stopped before it can
}

Scratch::~Scratch()
{
    for (const std::string& left : folder_.remove())
        std::cerr << "left behind: " << left << "\n";
}

} // namespace support
