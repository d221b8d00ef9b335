/*
 * Maps each result code from -22 to 0 to its constant's name, using a table ordered from the most
 * negative code up, so a code's slot is its distance from the lowest code.
 */
#include "core/mpegts/Ap4Results.h"

namespace {

// Indexed by code + 22: the most negative code first.
const char* const gResultNames[] = {
    "AP4_ERROR_NOT_ENOUGH_DATA",
    "AP4_ERROR_BUFFER_TOO_SMALL",
    "AP4_ERROR_INVALID_RTP_PACKET_EXTRA_DATA",
    "AP4_ERROR_INVALID_TRACK_TYPE",
    "AP4_ERROR_NOT_SUPPORTED",
    "AP4_ERROR_INVALID_RTP_CONSTRUCTOR_TYPE",
    "AP4_ERROR_LIST_OPERATION_ABORTED",
    "AP4_ERROR_LIST_EMPTY",
    "AP4_ERROR_INVALID_STATE",
    "AP4_ERROR_INTERNAL",
    "AP4_ERROR_OUT_OF_RANGE",
    "AP4_ERROR_NO_SUCH_ITEM",
    "AP4_ERROR_INVALID_FORMAT",
    "AP4_ERROR_READ_FAILED",
    "AP4_ERROR_WRITE_FAILED",
    "AP4_ERROR_EOS",
    "AP4_ERROR_CANNOT_OPEN_FILE",
    "AP4_ERROR_PERMISSION_DENIED",
    "AP4_ERROR_NO_SUCH_FILE",
    "AP4_ERROR_INVALID_PARAMETERS",
    "AP4_ERROR_OUT_OF_MEMORY",
    "AP4_FAILURE",
    "AP4_SUCCESS",
};

constexpr AP4_Result kLowestCode = AP4_ERROR_NOT_ENOUGH_DATA;
// 1 - (-22) is 23, the count of codes from -22 through 0, so the build stops unless the table
// holds exactly one name per code.
static_assert(sizeof(gResultNames) / sizeof(gResultNames[0]) == 1 - kLowestCode,
              "one name per code from -22 to 0");

}  // namespace

const char* AP4_ResultText(AP4_Result result) {
    // This range check keeps the index below within 0..22; any other value, positive codes
    // included, gets the fixed text.
    if (result < kLowestCode || result > AP4_SUCCESS) {
        return "UNKNOWN";
    }
    // Example: AP4_ERROR_EOS is -7, so the index is -7 - (-22) = 15, the sixteenth name.
    return gResultNames[result - kLowestCode];
}
