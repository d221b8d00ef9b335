#pragma once
// Handing memory the C library keeps after it was freed back to the system, so that a server
// that served a crowd (or was flooded) shrinks back towards its idle size. Any thread.

// Returns the C library's free memory to the system (glibc's malloc_trim), unless that was
// done less than a second ago: a crowd of releases costs one pass a second. True when it ran.
bool returnFreeMemory();

// The same at once, whenever it was done last (a periodic pass that wants its effect seen).
void returnFreeMemoryNow();
