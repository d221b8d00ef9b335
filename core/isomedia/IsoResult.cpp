#include "core/isomedia/IsoResult.h"

namespace isomedia {

const char* isoResultText(IsoResult result) {
    switch (result) {
        case IsoResult::Ok:
            return "No Error";
        case IsoResult::EndOfStream:
            return "End Of Stream / File";
        case IsoResult::BadParam:
            return "Bad Parameter";
        case IsoResult::IoError:
            return "IO Error";
        case IsoResult::InvalidFile:
            return "Invalid IsoMedia File";
        case IsoResult::NotSupported:
            return "Feature Not Supported";
        case IsoResult::BoxTooLarge:
            return "Box Too Large";
        case IsoResult::TooManyBoxes:
            return "Too Many Boxes";
        case IsoResult::TooManyFragments:
            return "Too Many Fragments";
        case IsoResult::TooManySamples:
            return "Too Many Samples";
    }
    return "Unknown Error";
}

}  // namespace isomedia
