/*
 * Moves the moov box behind the ftyp box and corrects the chunk offsets, which are absolute file
 * positions. topLevelBoxes() finds the two boxes, shiftChunkOffsets() patches a copy of the index
 * in memory, and moveIndexToFront() either inserts blocks at the start of the file or copies it
 * once. The shift has to equal the distance the media data moves, which differs between the two
 * ways, so each starts from the index as it was read.
 */
#include "finishing/IndexToFront.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/Errors.h"
#include "core/ScopedFd.h"

namespace orbelline {
namespace {

const std::string notWritten = "The finished file could not be written.";

PlatformError reasonFor(int error) { return PlatformError(std::generic_category().message(error)); }

uint32_t read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t read64(const uint8_t* p) { return (uint64_t{read32(p)} << 32) | read32(p + 4); }
void write32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void write64(uint8_t* p, uint64_t v) {
  write32(p, static_cast<uint32_t>(v >> 32));
  write32(p + 4, static_cast<uint32_t>(v));
}

// pread may return fewer bytes than asked for, so the loop carries on from where it stopped. A
// return of 0 means the file ends before the wanted range does.
void readAll(int fd, uint8_t* into, size_t count, off_t at) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, into, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw reasonFor(errno);
    if (n == 0) throw LiveError(notWritten);
    into += n;
    count -= static_cast<size_t>(n);
    at += n;
  }
}

void writeAll(int fd, const uint8_t* from, size_t count, off_t at) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, from, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw reasonFor(errno);
    from += n;
    count -= static_cast<size_t>(n);
    at += n;
  }
}

struct Box {
  uint64_t position = 0;
  uint64_t size = 0;
  uint32_t type = 0;
};

// Packs four characters in big-endian order, so the result compares directly with a type read by
// read32().
constexpr uint32_t fourcc(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

// The top-level boxes of the file.
std::vector<Box> topLevelBoxes(int fd, uint64_t fileSize) {
  std::vector<Box> boxes;
  uint64_t at = 0;
  while (at + 8 <= fileSize) {
    uint8_t header[16];
    readAll(fd, header, 8, static_cast<off_t>(at));
    Box box{at, read32(header), read32(header + 4)};
    // Size 1 means that the real size follows the type as a 64-bit number.
    if (box.size == 1) {
      readAll(fd, header + 8, 8, static_cast<off_t>(at + 8));
      box.size = read64(header + 8);
    } else if (box.size == 0) {
      // Size 0 means that the box reaches to the end of the file.
      box.size = fileSize - at;
    }
    // The lower bound keeps the loop moving forward. The upper one compares with the bytes left,
    // since at + box.size could overflow on a damaged size.
    if (box.size < 8 || box.size > fileSize - at) throw LiveError(notWritten);
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

// Adds `shift` to every chunk offset in the boxes of [begin, end) of the index, descending into
// the boxes that hold the sample tables. False when a 32-bit offset would overflow.
bool shiftChunkOffsets(std::vector<uint8_t>& index, size_t begin, size_t end, uint64_t shift) {
  static const uint32_t containers[] = {fourcc("moov"), fourcc("trak"), fourcc("mdia"),
                                        fourcc("minf"), fourcc("stbl")};
  size_t at = begin;
  while (at + 8 <= end) {
    uint64_t size = read32(&index[at]);
    const uint32_t type = read32(&index[at + 4]);
    size_t header = 8;
    if (size == 1) {
      if (at + 16 > end) throw LiveError(notWritten);
      size = read64(&index[at + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A child box has to fit inside its parent, which keeps the recursion and the reads below
    // within the vector.
    if (size < header || size > end - at) throw LiveError(notWritten);
    const size_t boxEnd = at + static_cast<size_t>(size);
    bool container = false;
    for (uint32_t c : containers) container = container || c == type;
    if (container) {
      // On false some offsets may already be shifted, so the caller must not use this copy of the
      // index again.
      if (!shiftChunkOffsets(index, at + header, boxEnd, shift)) return false;
    } else if (type == fourcc("stco") || type == fourcc("co64")) {
      const size_t entrySize = type == fourcc("stco") ? 4 : 8;
      if (at + header + 8 > boxEnd) throw LiveError(notWritten);
      // The count follows four bytes of version and flags. For a box at 100 with an 8-byte header
      // it lies at 112 and the first entry at 116.
      const uint64_t count = read32(&index[at + header + 4]);
      size_t entry = at + header + 8;
      // Dividing the space left avoids an overflow in count * entrySize: 20 bytes hold at most 5
      // entries of an stco box.
      if (count > (boxEnd - entry) / entrySize) throw LiveError(notWritten);
      for (uint64_t i = 0; i < count; ++i, entry += entrySize) {
        if (entrySize == 4) {
          // Added in 64 bits so that the overflow shows: 4294960000 + 12288 is 4294972288, above
          // the 32-bit limit of 4294967295.
          const uint64_t moved = uint64_t{read32(&index[entry])} + shift;
          if (moved > std::numeric_limits<uint32_t>::max()) return false;
          write32(&index[entry], static_cast<uint32_t>(moved));
        } else {
          write64(&index[entry], read64(&index[entry]) + shift);
        }
      }
    }
    at = boxEnd;
  }
  return true;
}

}  // namespace

void moveIndexToFront(const std::filesystem::path& path) {
  ScopedFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) throw reasonFor(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw reasonFor(errno);
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  const std::vector<Box> boxes = topLevelBoxes(fd.get(), fileSize);
  // As the muxer writes it: ftyp first, the index last.
  if (boxes.size() < 3 || boxes.front().type != fourcc("ftyp") || boxes.back().type != fourcc("moov")) {
    throw LiveError(notWritten);
  }
  const Box& ftyp = boxes.front();
  const Box& moov = boxes.back();
  // Bounds the index, which is held in memory as a whole.
  if (moov.size > (uint64_t{1} << 31)) throw LiveError(notWritten);
  std::vector<uint8_t> head(static_cast<size_t>(ftyp.size + moov.size));
  readAll(fd.get(), head.data(), static_cast<size_t>(ftyp.size), 0);
  readAll(fd.get(), head.data() + ftyp.size, static_cast<size_t>(moov.size),
          static_cast<off_t>(moov.position));

  // Inserted: whole blocks enough for the index and a free box's header.
  const uint64_t block = status.st_blksize > 0 ? static_cast<uint64_t>(status.st_blksize) : 4096;
  // Rounded up because FALLOC_FL_INSERT_RANGE takes only whole blocks. With blocks of 4096 and an
  // index of 10000 bytes, 10008 becomes 12288.
  const uint64_t inserted = (moov.size + 8 + block - 1) / block * block;
  std::vector<uint8_t> index(head.begin() + static_cast<std::ptrdiff_t>(ftyp.size), head.end());
  // The shift comes first because it changes memory only, while fallocate changes the file. If
  // either fails, the file is still as it was and is rewritten below.
  if (shiftChunkOffsets(index, 0, index.size(), inserted) &&
      ::fallocate(fd.get(), FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(inserted)) == 0) {
    // [ftyp][moov][free up to the old data] ... data ... [old moov]: the old ftyp lies inside the
    // free box.
    std::vector<uint8_t> front(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(ftyp.size));
    front.insert(front.end(), index.begin(), index.end());
    // Equals inserted - moov.size, so it is at least the 8 bytes of the header. With 12288
    // inserted, an ftyp of 32 and an index of 10000, it is 12320 - 10032 = 2288, and the box ends
    // where the data after the old ftyp begins.
    const uint64_t freeSize = inserted + ftyp.size - front.size();
    uint8_t freeHeader[8];
    write32(freeHeader, static_cast<uint32_t>(freeSize));
    write32(freeHeader + 4, fourcc("free"));
    front.insert(front.end(), freeHeader, freeHeader + 8);
    writeAll(fd.get(), front.data(), front.size(), 0);
    // The insertion has pushed the old index back by the same length, so the cut falls at its new
    // start.
    if (::ftruncate(fd.get(), static_cast<off_t>(moov.position + inserted)) != 0) throw reasonFor(errno);
    return;
  }

  // Rewritten once: [ftyp][moov][the data as it was], into a new file put in the old one's place.
  index.assign(head.begin() + static_cast<std::ptrdiff_t>(ftyp.size), head.end());
  // Here the data moves back only by the size of the index: with 10000 bytes, a chunk at 40 lands
  // at 10040. An offset that no longer fits 32 bits ends the attempt.
  if (!shiftChunkOffsets(index, 0, index.size(), moov.size)) throw LiveError(notWritten);
  const std::filesystem::path rewritten = path.string() + ".index";
  ScopedFd out(::open(rewritten.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) throw reasonFor(errno);
  try {
    writeAll(out.get(), head.data(), static_cast<size_t>(ftyp.size), 0);
    writeAll(out.get(), index.data(), index.size(), static_cast<off_t>(ftyp.size));
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t from = ftyp.size;
    uint64_t to = ftyp.size + moov.size;
    // Stops at the old index, which is thereby left out of the new file.
    while (from < moov.position) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), moov.position - from));
      readAll(fd.get(), buffer.data(), count, static_cast<off_t>(from));
      writeAll(out.get(), buffer.data(), count, static_cast<off_t>(to));
      from += count;
      to += count;
    }
    // The rename replaces the old file in one step, so the path never names a half-written one.
    if (::rename(rewritten.c_str(), path.c_str()) != 0) throw reasonFor(errno);
  } catch (...) {
    ::unlink(rewritten.c_str());
    throw;
  }
}

}  // namespace orbelline
