// An interrupted program (Ctrl+C, SIGINT, SIGTERM, SIGHUP, the console window closed) must
// not leave a half-written file behind: the program names the file it is writing, and an
// interrupt deletes it before the program ends.
#pragma once

namespace vsa {

// The exit code of a program that was interrupted on Windows (POSIX ends by the signal
// itself, which a shell shows as 128 + its number: 130 for SIGINT).
const int kInterruptedExit = 130;

// Installs the handlers (once). Signals that were ignored when the program started stay
// ignored, as a background job expects.
// POSIX: the handler deletes the unfinished file and ends the program at once (a read may
// be blocked for good, so nothing waits for the program to get there).
// Windows: the handler runs on a thread of its own while the program goes on; the program
// sees Interrupted() at its next step, cleans up and ends. One that does not end within a
// few seconds is ended after the file is deleted, if it can be.
void CatchInterrupts();
// The file an interrupt deletes from now on; null or "" for none. False (and none) when
// the name does not fit the handler's buffer.
bool SetUnfinishedFile(const char* path);
// Work on several threads names one file per slot: room for slots 1..count (slot 0 is
// SetUnfinishedFile's), made before the threads start; false when memory is short. The
// slots only grow.
bool ReserveUnfinishedFiles(int count);
// The file of one slot that an interrupt deletes too; null or "" for none. False (and
// none) when the slot was not reserved or the name does not fit.
bool SetUnfinishedFileIn(int slot, const char* path);
// A file created and then named with SetUnfinishedFile(In) would outlive an interrupt that
// came in between: between these two calls an interrupt waits (a few seconds at most)
// until the name is set. They do not nest on one thread.
void HoldInterrupts();
void ReleaseInterrupts();
// True once an interrupt came (Windows: the program cleans up and ends with
// kInterruptedExit; POSIX never gets to ask).
bool Interrupted();

}  // namespace vsa
