#include "core/fmp4/Fmp4Result.h"

namespace fmp4 {

const char* fmp4ResultText(Fmp4Result result) {
    switch (result) {
        case Fmp4Result::Ok:
            return "OK";
        case Fmp4Result::InvalidArgument:
            return "Invalid Argument";
        case Fmp4Result::TooLarge:
            return "Too Large";
    }
    return "Unknown Result";
}

}  // namespace fmp4
