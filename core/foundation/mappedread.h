#pragma once
// readMapped: runs code that reads a file mapped in memory (DataSource::map) so that
// the file being cut short under it ends the code instead of the process. Reading a mapped
// page that the file no longer has raises SIGBUS; while such code runs, the signal makes
// readMapped return false at once, leaving whatever the code was doing unfinished (it must
// hold nothing that needs cleaning up: no locks, no owning objects made inside it). Any other
// SIGBUS goes where it went before.
//
// The first call installs a SIGBUS handler for the whole process (chained to the previous
// one). Any thread; calls on different threads do not meet.

[[nodiscard]] bool readMapped(void (*work)(void* context), void* context);
