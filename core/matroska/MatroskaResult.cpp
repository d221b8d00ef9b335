#include "core/matroska/MatroskaResult.h"

namespace matroska {

const char* resultText(Result result) {
    switch (result) {
        case Result::Ok:
            return "No Error";
        case Result::BadParam:
            return "Bad Parameter";
        case Result::IoError:
            return "IO Error";
        case Result::InvalidFile:
            return "Invalid Matroska File";
        case Result::NotSupported:
            return "Feature Not Supported";
        case Result::TooLarge:
            return "Too Large To Index";
    }
    return "Unknown Error";
}

}  // namespace matroska
