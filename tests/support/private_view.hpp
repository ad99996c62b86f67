// A program run in a view of the file system of its own: the machine's, in
// a mount namespace of the program's own (bubblewrap), with folders of a
// case's own laid over some of the machine's folders, so that what the
// program writes there lands in the case's folder and nothing of the
// machine's is touched. The program keeps the machine's network, so its
// abstract sockets are everyone's, and its processes, its descriptors and
// its environment. The view goes with the program: the namespace ends with
// its last process, and the program ends if bubblewrap is killed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace support::private_view {

// A folder of the case's, and the machine's folder it lies over.
struct Laid {
    std::filesystem::path folder;
    std::filesystem::path over;
};

// Why this machine gives a program no such view, in the words of the skip
// of a case that needs one: no bubblewrap, or no mount namespace for this
// user (an ordinary user where user namespaces are refused); empty when it
// gives one. Asked once, the answer kept.
std::string reason_not_run();

// `command`, run in a view where each folder lies over its machine's folder;
// one whose machine's folder is not there is left out (laying it would make
// that folder), and where none is left, `command` itself.
std::vector<std::string> command(const std::vector<Laid>& laid,
                                 const std::vector<std::string>& command);

} // namespace support::private_view
