#pragma once
// Starts a helper program (xdg-open) directly, without a shell, and does not wait for it.
// Any thread may call it.

#include <string>
#include <vector>

namespace zovapp {

// argv[0] is looked up on PATH. The child gets /dev/null as standard input (the terminal menu
// keeps the keyboard), none of our other descriptors (listening sockets, the bus connection),
// default signal dispositions and an empty signal mask. A background thread reaps it.
// False, with `error` set, when the program could not be started.
[[nodiscard]] bool launchDetached(const std::vector<std::string>& argv, std::string& error);

}  // namespace zovapp
