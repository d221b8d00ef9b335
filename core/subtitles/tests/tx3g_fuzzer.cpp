// libFuzzer target: arbitrary bytes as a mov_text sample. The payload is empty (a gap) or a
// valid payload whose markup the reader wrote itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/subtitles/Tx3gText.h"
#include "core/subtitles/tests/PayloadCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string payload;
    if (subtitles::tx3gPayload(data, size, payload) && !payload.empty() &&
        !subtitletest::isPayload(payload, true)) {
        std::abort();
    }
    return 0;
}
