#pragma once
// Result codes and scalar type names of the media layers: 0 is success, failures are negative.

#include <cstdint>

typedef int32_t ZOV_Result;
typedef bool ZOV_Bool;
typedef int64_t ZOV_SI64;
typedef uint64_t ZOV_UI64;

enum : ZOV_Result {
    ZOV_SUCCESS = 0,
    ZOV_FAILURE = -1,
    ZOV_ERROR_OUT_OF_MEMORY = -2,
    ZOV_ERROR_INVALID_PARAMETERS = -3,
    ZOV_ERROR_NO_SUCH_FILE = -4,
    ZOV_ERROR_PERMISSION_DENIED = -5,
    ZOV_ERROR_CANNOT_OPEN_FILE = -6,
    ZOV_ERROR_EOS = -7,
    ZOV_ERROR_WRITE_FAILED = -8,
    ZOV_ERROR_READ_FAILED = -9,
    ZOV_ERROR_INVALID_FORMAT = -10,
    ZOV_ERROR_NO_SUCH_ITEM = -11,
    ZOV_ERROR_OUT_OF_RANGE = -12,
    ZOV_ERROR_INTERNAL = -13,
    ZOV_ERROR_INVALID_STATE = -14,
    ZOV_ERROR_LIST_EMPTY = -15,
    ZOV_ERROR_LIST_OPERATION_ABORTED = -16,
    ZOV_ERROR_INVALID_RTP_CONSTRUCTOR_TYPE = -17,
    ZOV_ERROR_NOT_SUPPORTED = -18,
    ZOV_ERROR_INVALID_TRACK_TYPE = -19,
    ZOV_ERROR_INVALID_RTP_PACKET_EXTRA_DATA = -20,
    ZOV_ERROR_BUFFER_TOO_SMALL = -21,
    ZOV_ERROR_NOT_ENOUGH_DATA = -22,
};

// The code's name ("SUCCESS", "ERROR_EOS", ...), or "UNKNOWN" outside -22..0. Static text.
const char* ZOVResult2Text(int code);
