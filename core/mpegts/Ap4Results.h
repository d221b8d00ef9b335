#pragma once
// Scalar types and result codes of the transport-stream layer: 0 is success, failures are
// negative. Plain constants and a read-only name table: safe from any thread.

#include <cstdint>

typedef uint8_t AP4_UI08;
typedef uint16_t AP4_UI16;
typedef uint32_t AP4_UI32;
typedef uint64_t AP4_UI64;
typedef int32_t AP4_SI32;
typedef int64_t AP4_SI64;
typedef uint8_t AP4_Byte;
typedef uint32_t AP4_Size;
typedef uint64_t AP4_LargeSize;
typedef uint64_t AP4_Position;

typedef int32_t AP4_Result;

enum : AP4_Result {
    AP4_SUCCESS = 0,
    AP4_FAILURE = -1,
    AP4_ERROR_OUT_OF_MEMORY = -2,
    AP4_ERROR_INVALID_PARAMETERS = -3,
    AP4_ERROR_NO_SUCH_FILE = -4,
    AP4_ERROR_PERMISSION_DENIED = -5,
    AP4_ERROR_CANNOT_OPEN_FILE = -6,
    AP4_ERROR_EOS = -7,
    AP4_ERROR_WRITE_FAILED = -8,
    AP4_ERROR_READ_FAILED = -9,
    AP4_ERROR_INVALID_FORMAT = -10,
    AP4_ERROR_NO_SUCH_ITEM = -11,
    AP4_ERROR_OUT_OF_RANGE = -12,
    AP4_ERROR_INTERNAL = -13,
    AP4_ERROR_INVALID_STATE = -14,
    AP4_ERROR_LIST_EMPTY = -15,
    AP4_ERROR_LIST_OPERATION_ABORTED = -16,
    AP4_ERROR_INVALID_RTP_CONSTRUCTOR_TYPE = -17,
    AP4_ERROR_NOT_SUPPORTED = -18,
    AP4_ERROR_INVALID_TRACK_TYPE = -19,
    AP4_ERROR_INVALID_RTP_PACKET_EXTRA_DATA = -20,
    AP4_ERROR_BUFFER_TOO_SMALL = -21,
    AP4_ERROR_NOT_ENOUGH_DATA = -22,
};

inline bool AP4_SUCCEEDED(AP4_Result result) {
    return result == AP4_SUCCESS;
}
inline bool AP4_FAILED(AP4_Result result) {
    return result != AP4_SUCCESS;
}

// The code's name ("AP4_ERROR_EOS"), or "UNKNOWN" for a code outside -22..0. The text is a
// static string.
const char* AP4_ResultText(AP4_Result result);
