#pragma once
// Moves the index (the `moov` box) of a finished MPEG-4 file written with the index at its end to
// the front, right after the `ftyp` box, without moving the media data when the file system can
// insert blocks into a file (ext4, XFS: FALLOC_FL_INSERT_RANGE): whole blocks are inserted at the
// start, `ftyp` and the index written into them (its chunk offsets moved on by the inserted
// length), the rest of the inserted space covered by a `free` box and the old index cut off the
// end. The cost then depends on the index's size, not the file's: a long recording is as quick
// as a short one. On other file systems the file is rewritten once (index, then the data).
//
// Thread: any; works on the file alone. Throws PlatformError with the platform's reason, or
// LiveError "The finished file could not be written." when the file is not laid out as expected.
#include <filesystem>

namespace orbelline {

void moveIndexToFront(const std::filesystem::path& path);

}  // namespace orbelline
