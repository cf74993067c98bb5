// open_files.h — the files the library still has open when the process ends.
#pragma once

namespace pelkora_sdk {

// Finishes every recording still open (with the frames it has, its index written, under its name) and
// removes every other temporary file still open, as the C library's exit handlers do. For a host whose
// process may end without those handlers: one that ends itself by a signal once it has finished, as an
// interpreter stopped by Ctrl-C does. Whichever of the two runs first does the work; the other, and any later
// call, nothing. A child made by fork() finishes only its own recordings, none of its parent's. Touches
// nothing of the host; a save started after it fails.
void EndOpenFiles() noexcept;

}  // namespace pelkora_sdk
