#pragma once
// Runs a shell command for a test (ffprobe, players) and collects what it prints.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zovtest {

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output (add 2>&1 to the command for standard error)
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace zovtest
