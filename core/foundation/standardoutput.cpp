#include "core/foundation/standardoutput.h"

#include <unistd.h>

std::FILE* keepStandardOutput() {
    const int kept = dup(STDOUT_FILENO);
    if (kept < 0) {
        return stdout;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(kept);
        return stdout;
    }
    std::FILE* out = fdopen(kept, "w");
    if (out == nullptr) {
        // Standard output is standard error's already: undo that rather than lose the lines.
        (void)dup2(kept, STDOUT_FILENO);
        close(kept);
        return stdout;
    }
    return out;
}
