#include "core/foundation/results.h"

namespace {
// Indexed by code + 22.
const char* const kResultTexts[23] = {
    "ERROR_NOT_ENOUGH_DATA",
    "ERROR_BUFFER_TOO_SMALL",
    "ERROR_INVALID_RTP_PACKET_EXTRA_DATA",
    "ERROR_INVALID_TRACK_TYPE",
    "ERROR_NOT_SUPPORTED",
    "ERROR_INVALID_RTP_CONSTRUCTOR_TYPE",
    "ERROR_LIST_OPERATION_ABORTED",
    "ERROR_LIST_EMPTY",
    "ERROR_INVALID_STATE",
    "ERROR_INTERNAL",
    "ERROR_OUT_OF_RANGE",
    "ERROR_NO_SUCH_ITEM",
    "ERROR_INVALID_FORMAT",
    "ERROR_READ_FAILED",
    "ERROR_WRITE_FAILED",
    "ERROR_EOS",
    "ERROR_CANNOT_OPEN_FILE",
    "ERROR_PERMISSION_DENIED",
    "ERROR_NO_SUCH_FILE",
    "ERROR_INVALID_PARAMETERS",
    "ERROR_OUT_OF_MEMORY",
    "FAILURE",
    "SUCCESS",
};
}  // namespace

const char* ZOVResult2Text(int code) {
    if (code < -22 || code > 0) {
        return "UNKNOWN";
    }
    return kResultTexts[code + 22];
}
