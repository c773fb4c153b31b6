// The direct read of a data file's slots in blocks: many slots per system
// call, each block handed out only while the index header's change counter
// is the one it was read at, and read only when no writer was at work
// during the read, so that a scan sees every change completed before it
// reaches a slot and never a slot half written.
#ifndef TW_STORAGEDRIVER_SLOT_READER_H
#define TW_STORAGEDRIVER_SLOT_READER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "storagedriver/pair_names.h"

namespace tw::pelago {

class SlotReader {
 public:
  SlotReader() = default;
  SlotReader(const SlotReader&) = delete;
  SlotReader& operator=(const SlotReader&) = delete;
  ~SlotReader();

  // Opens base + ".dat" for slots of slot bytes; the header of base +
  // ".idx" is mapped at the first read. 0, or the errno of the data file's
  // open. Without the header (it cannot be opened or mapped) every slot is
  // read on its own.
  int open(std::string_view base, size_t slot);
  // As open, but base + ".dat" is opened at the first read (a failure is
  // then next's kFailed, with opened() false): a scan that is never read
  // opens nothing. ENAMETOOLONG when the names do not fit, else 0.
  int open_at_first_read(std::string_view base, size_t slot);
  bool opened() const { return data_ >= 0; }

  // The pair's state as a whole: both files' identity and modification
  // times, the data file's size and the index header's change counter.
  // Every completed change raises the counter, so an equal version holds
  // the same rows; the times also tell of files written by other means.
  struct Version {
    dev_t data_device = 0;
    ino_t data_inode = 0;
    off_t data_size = 0;
    int64_t data_modified = 0;  // nanoseconds
    dev_t index_device = 0;
    ino_t index_inode = 0;
    int64_t index_modified = 0;
    uint32_t changes = 0;
    bool operator==(const Version&) const = default;
  };
  // An index descriptor kept from one version check of a pair to the next:
  // used again only while base + ".idx" still names the file it has open
  // (same device and inode), else that name is opened afresh. Its header is
  // mapped too, so that a check through it reads the change counter without
  // a system call.
  class KeptIndex {
   public:
    KeptIndex() = default;
    KeptIndex(const KeptIndex&) = delete;
    KeptIndex& operator=(const KeptIndex&) = delete;
    ~KeptIndex() { forget(); }
    void forget();

   private:
    friend class SlotReader;
    std::string base_;
    int fd_ = -1;
    const unsigned char* header_ = nullptr;  // nullptr: read with pread
    dev_t device_ = 0;
    ino_t inode_ = 0;
  };
  // The version of the pair base + ".dat", base + ".idx" now, read with
  // plain system calls (no ISAM open, no mapping), the index header's
  // change counter read after a lock test that finds no writer at work:
  // false when either file cannot be read or a writer is at work. With
  // kept, the index is read through its descriptor while the name still
  // leads to it, and a descriptor opened now is kept there.
  static bool version_of(std::string_view base, Version* out, KeptIndex* kept = nullptr);
  // Whether a link file base + ".lnk" is there: the ISAM engine then opens
  // the pair it names, so base + ".dat" is not the table's data (nor need
  // it exist) and the file is read through the engine.
  static bool linked(std::string_view base);

  // The index header's change counter, watched through a read-only mapping
  // of the header of an open index file (the descriptor may be closed
  // afterwards; the mapping keeps its file): nullptr when the file is
  // shorter than a header or cannot be mapped. Every completed change of
  // the pair raises the counter before its writer lets the operation lock
  // go, so an equal counter means no change has completed since.
  static const unsigned char* map_header(int index_fd);
  static void unmap_header(const unsigned char* header);
  static uint32_t changes_in(const unsigned char* header) {
    const volatile unsigned char* v = header + kChangesAt;
    return (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | uint32_t{v[3]};
  }
  // Where the index header holds that counter: 4 bytes, big-endian.
  static constexpr size_t kChangesAt = 41;

  enum Result { kSlot, kEnd, kCutShort, kFailed };
  // The next slot, its bytes at *slot. kEnd at the file's end, kCutShort
  // when the file ends inside a slot, kFailed with errno set. Inline for a
  // slot of the block in hand while the header's counter has not moved
  // (the scan's every row); anything else is next_from_file's.
  Result next(const unsigned char** slot) {
    if (header_ != nullptr && used_ + slot_ <= held_ && changes_in(header_) == read_at_counter_) {
      *slot = block_.get() + used_;
      used_ += slot_;
      return kSlot;
    }
    return next_from_file(slot);
  }

 private:
  Result next_from_file(const unsigned char** slot);
  bool prepare();
  bool counter(uint32_t* out) const;
  bool no_writer() const;
  ssize_t read_at(unsigned char* into, size_t length, off_t at) const;
  bool fill();
  bool shorter_than_read() const;

  int data_ = -1;
  int index_ = -1;
  const unsigned char* header_ = nullptr;  // the index file's first page, mapped
  size_t slot_ = 0;
  PairName base_;
  // Allocated at the first read, left unfilled.
  std::unique_ptr<unsigned char[]> block_;
  size_t block_bytes_ = 0;
  size_t used_ = 0;      // bytes of block_ handed out
  size_t held_ = 0;      // bytes of block_ read
  off_t block_at_ = 0;   // the file offset of block_[0]
  uint32_t read_at_counter_ = 0;
};

}  // namespace tw::pelago

#endif
