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
    }
    return "Unknown Error";
}

}  // namespace isomedia
