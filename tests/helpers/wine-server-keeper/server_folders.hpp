// The folders a prefix's Wine server works in, and Wine's folder in the
// user's runtime folder, as the keeper finds and removes them.
//
// Offers the server's folders of a prefix, held, wherever Wine kept them:
// the one named in the prefix's file "wineserver" (Debian's Wine makes it
// with mkdtemp), only if its name is of that form and it is directly in
// the temporary folder; and, where the user has a runtime folder, the one
// named after the prefix itself (wine_server_folder.hpp). Promises that
// only a folder that is this user's, reached without a link, is held or
// removed. Asks its caller to remove them only once the server that works
// in them has gone.
#pragma once

#include <string>

namespace keeper {

// $WINEPREFIX; none when it is not set, or empty.
const char* wine_prefix();

// Removes the server's folders of `prefix`.
void forget_server_folder(const std::string& prefix);

// Removes the server's folders of $WINEPREFIX, where it is set.
void forget_server_folder();

// Has the keeper's guard remove the server's folders of $WINEPREFIX once
// the keeper has ended, should it end before it removes them itself.
void have_the_guard_forget_server_folder();

// Wine's folder in the user's runtime folder, where the user has one and
// it is not there yet; empty otherwise.
std::string wine_folder_to_be_made();

} // namespace keeper
