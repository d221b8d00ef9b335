#pragma once
// Checks that bytes a caller hands over as boxes are whole boxes (ISO/IEC 14496-12 4.2), so
// that what is copied into an init segment cannot spill into the boxes around it. Plain
// functions; any thread.

#include "core/fmp4/Fmp4Result.h"

namespace fmp4 {

// True when the bytes are a run of boxes (none at all counts), each with a 32-bit size of at
// least 8 that ends inside the bytes, the last ending exactly at their end.
[[nodiscard]] bool boxesAreWhole(ByteView boxes);
// True when the bytes are exactly one such box.
[[nodiscard]] bool isOneBox(ByteView box);

}  // namespace fmp4
