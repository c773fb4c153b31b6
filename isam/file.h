// The engine's in-memory records: the open-file handle (IsamFile), the search
// path of one index (Path) and the node object of one index node (Node).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "isam/build.h"
#include "isam/file_map.h"
#include "isam/status.h"

namespace tw::isam::TW_ISAM_NS {

// The kind of the call in progress on a handle; the values are those of the
// call entry (open/close 16, control 48, read 64, write 80).
enum class CallKind : int { none = 0, openClose = 16, control = 48, read = 64, write = 80 };

// Handle flags (IsamFile::flags)
inline constexpr int kFlagRecordOrder = 0x01;  // first access path is record order
inline constexpr int kFlagNextCurrent = 0x02;  // the next ISR_NEXT returns the current record
inline constexpr int kFlagPrevCurrent = 0x04;  // the next ISR_PREV returns the current record
inline constexpr int kFlagPrecious = 0x10;     // record numbers are never reused
inline constexpr int kFlagNoCurrent = 0x40;    // no current record for rewrite or delete
inline constexpr int kFlagUnkept = 0x80;       // never kept open by a transaction

inline constexpr int kNodeSize = 1024;  // node size of files built here
inline constexpr int kMinNodeSize = 128;  // smaller node sizes in a header mean a corrupted file
inline constexpr int kSerialWidth = 4;  // duplicate-serial width of files built here
inline constexpr int kNodeCacheSlots = 20;
inline constexpr int kSpareNodes = 8;  // unchanged node objects a path keeps for reuse
inline constexpr int kMaxIndexes = NPARTS;  // paths of one open file

enum class NodeState : uint8_t { unloaded = 0, loaded = 1, changed = 2 };

// One index node in memory. A node owns the node above it on the search
// path (up) and the sibling split off it during an insertion (split).
struct Node {
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::unique_ptr<Node> up;
  std::unique_ptr<Node> split;
  int32_t number = 0;
  std::vector<uint8_t> buffer;  // node size bytes
  NodeState state = NodeState::unloaded;
  int used = 0;         // copy of the used length
  int level = 0;        // copy of the level byte, 0 = leaf
  int cur = 0;          // offset of the current entry, 0 = none
  int next = 0;         // offset just after the current entry
  int32_t pointer = 0;  // current entry's pointer, top bit cleared
  int32_t serial = 0;   // current entry's duplicate serial
  bool compressed = false;
  std::vector<uint8_t> expanded;  // compressed indexes: the current entry's key in full
  // An upper node searched in place: its bytes in the index file's mapping,
  // not copied into the buffer (path.h, isPathAdd); nullptr otherwise.
  const uint8_t* view = nullptr;
  // Changed under a number the call took (a split's new node, a root's old
  // contents moved): no node on disk names it yet, so it is written before
  // the nodes that will (path.h, isPathWrite).
  bool fresh = false;

  // The node's bytes: where they are read in place, or the buffer.
  const uint8_t* data() const { return view != nullptr ? view : buffer.data(); }
  // The current entry's key: inside the node for flat nodes, the expanded
  // key for compressed ones.
  const uint8_t* currentKey() const { return compressed ? expanded.data() : data() + cur; }
};

// An upper node of a compressed index as the starts searched it
// (node_search.cc, isKeepSearch): the end offset and the whole key of its
// first entries, decoded while the file's change counter was `changes`; the
// first `trusted` of them were read by a start that stood (or held the lock).
struct DecodedNode {
  int32_t number = 0;
  int32_t changes = 0;
  std::size_t trusted = 0;
  std::vector<int> ends;
  std::vector<uint8_t> keys;  // k_len bytes per entry
};

// The key order of an index's whole keys (node.h), kept on its path.
struct WholeKeyOrder;
struct WholeKeyOrderDeleter {
  void operator()(WholeKeyOrder* order) const noexcept;
};

// The search path of one index, owned by the open file.
struct Path {
  Path() = default;
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  keydesc kd{};                   // the index's own copy, k_len set
  std::unique_ptr<Node> current;  // bottom of the path; up links lead to the root
  std::array<std::unique_ptr<Node>, kNodeCacheSlots>
      cache;                                          // nodes recently left, a ring (path.h)
  int cacheBase = 0;                                  // the ring's oldest slot
  std::array<int32_t, kNodeCacheSlots> cacheNumbers{};  // node number put in each slot
  int cacheFilled = 0;                                // slots holding an object
  // Objects of upper nodes put in the cache and not taken out or released
  // since (copies of this handle: nodes read in place are never cached); a
  // slot emptied otherwise leaves the count high, never low.
  int cachedUpper = 0;
  // Changed objects put in the cache since its changes were last written (a
  // node changes only on the path, never while cached): the count is never
  // low, so writing them needs no look at older slots once it is met.
  int cacheChanged = 0;
  // Unchanged node objects the cache or the path let go, for reuse: the
  // first spareCount (each without a node above it or a split sibling).
  std::array<std::unique_ptr<Node>, kSpareNodes> spares;
  int spareCount = 0;
  int width = 0;                                      // flat entry width
  int serialWidth = 0;                                // 0 unless the index allows duplicates
  int startLength = 0;                                // key length of the last positioning start
  std::array<uint8_t, kTraits.max_key_length> key{};  // remembered key of the current entry
  int32_t recnum = 0;                                 // remembered record number
  int32_t serial = 0;                                 // remembered serial
  int compareLength = 0;                              // key bytes that comparisons use
  // Where the key's parts lie back to back in a record, none of them
  // zero-ended, so that one copy from there makes the key; -1: part by part.
  int keyRun = -1;
  // Upper nodes the starts decoded, and while a start searches (keptSearch)
  // the counter they must have been decoded at (node_search.cc).
  std::vector<DecodedNode> decoded;
  std::size_t decodedNext = 0;  // the slot a node not kept yet replaces
  // Leaves the starts decoded, in a ring of their own.
  std::vector<DecodedNode> decodedLeaves;
  std::size_t decodedLeafNext = 0;
  // Bit i: slot i of the upper nodes (of the leaves: bit 32 + i) was given
  // entries since the last start began.
  uint64_t decodedAdded = 0;
  int32_t keptAt = 0;
  bool keptSearch = false;
  // The order searches by the whole key compare by (inserts, keyed reads),
  // made by the first of them: the key description does not change while
  // the path exists.
  std::unique_ptr<WholeKeyOrder, WholeKeyOrderDeleter> wholeOrder;

  bool compressed() const {
    return (kd.k_flags & (ISK_DCOMPRESS | ISK_LCOMPRESS | ISK_TCOMPRESS)) != 0;
  }
};

// One of the two free lists of an open file: list 1 hands out index-node
// numbers, list 2 record numbers. head and count mirror the header fields.
inline constexpr int kIndexList = 1;
inline constexpr int kDataList = 2;

struct FreeList {
  std::vector<uint8_t> buffer;  // the head free-list node, allocated on first use
  NodeState state = NodeState::unloaded;
  int32_t head = 0;   // node number of the head free-list node, 0 = empty list
  int32_t count = 0;  // highest number ever given out
  int used = 0;       // used length of the head node
  // While the head node is loaded or changed: from this offset on, the
  // buffer holds the node's bytes as the file has them (node size: none
  // known to be).
  int sameFrom = 0;
  // The buffer holds the head node as the file has it but perhaps for its
  // used length (numbers taken off the top change nothing else).
  bool usedOnly = false;
  // Full nodes that a new head left behind during the call; written with the
  // head at the end of the call, dropped with it on failure.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> pending;
};

// Variable-length state of a handle (varlen.h), released with the handle.
struct Varlen;
struct VarlenDeleter {
  void operator()(Varlen* v) const noexcept;
};

// Node writes held back while an index is built (path.h).
struct NodeStage;

// Standard build: what the transaction log keeps on a handle (txnlog.h).
struct LogMarks {
  bool opened = false;  // the open (or build) completed, so its close is logged
  int replayIsfd = -1;  // a log replay's handle: the logged isfd and process number
  int replayPid = -1;
};
struct NoLogMarks {};

// Entries that one locked ISR_NEXT read (or a keyed read, start or ISR_NEXT
// without the lock that stood) read ahead (read.cc) and the following
// ISR_NEXT calls, or
// keyed reads of a unique index by a key among them, hand out without a
// lock while the file's change counter stays where it was when they were
// read. Every changing call raises the counter, so an entry is never handed
// out after a change was made.
struct ReadAhead {
  struct Entry {
    int32_t recnum = 0;
    int32_t serial = 0;
    bool more = false;  // the entry after it has the same key (status "0202")
    int length = 0;     // variable-length files: the record's whole length
  };
  std::vector<Entry> entries;
  std::vector<uint8_t> keys;   // key length bytes per entry (index order)
  std::vector<uint8_t> lead;   // the key of the entry just before the first, empty: not known
  std::vector<uint8_t> slots;  // slot length bytes per entry
  std::vector<uint8_t> parts;  // variable-length files: the entries' variable parts, in turn
  std::size_t partsAt = 0;     // where the next entry's variable part starts
  std::size_t next = 0;        // next entry to hand out
  int order = -1;              // curidx the entries were read in, -1 = none
  int32_t changes = 0;         // change counter they were read at
  uint64_t call = 0;           // public call that read or last served them
  bool atCurrent = false;      // entry `next` is the current one (a start stands on it)
  // A start's own copy: the key bytes it compared and its mode (-1: not a
  // start's copy). Its first entry is the first one such a start qualifies.
  std::vector<uint8_t> startKey;
  int startMode = -1;
  std::size_t limit = 0;       // entries the last reading ahead asked for
  bool streamed = false;       // the reads used them all up: the next refill copies more
  // Where reading ahead in an index order left its path: `behind` entries
  // past the entry last handed out, at offset pathAt of leaf pathLeaf. While
  // the counter is still `changes` and the path has not moved, the next
  // locked read steps back there instead of searching the tree for the
  // entry. pathOrder: the order, -1 = nothing to step back.
  int pathOrder = -1;
  int32_t pathLeaf = 0;
  int pathAt = 0;
  std::size_t behind = 0;
  // The keyed mode (EQUAL, GREAT, GTEQ) of the start whose reads the entries
  // serve, -1: none; and for each such mode, about how many entries the
  // reads after its recent starts used (0: not known). A scan that starts
  // by turns in two modes (a skip scan: past one leading value, then to a
  // fixed value behind the next) uses few entries after one kind and more
  // after the other, so each mode sizes its own copies.
  int runMode = -1;
  std::array<uint8_t, 3> startUsed{};

  // Ends handing out; the path's place is kept for the next locked read.
  void clear() {
    entries.clear();
    next = 0;
    partsAt = 0;
    order = -1;
    atCurrent = false;
  }
  // For calls that position the path themselves.
  void forget() {
    clear();
    pathOrder = -1;
  }
};

// The open-file handle behind an isfd.
struct IsamFile {
  IsamFile() { fd.fill(-1); }
  IsamFile(const IsamFile&) = delete;
  IsamFile& operator=(const IsamFile&) = delete;

  std::string name;  // base name of the file pair
  int mode = 0;      // open mode without ISM_ANYLEN
  int flags = 0;     // kFlag*

  // This handle's copies of the results of its last call
  int isrecnum = 0;
  int isreclen = 0;
  int iserrno = 0;
  int iserrio = 0;
  Status isstat{};

  CallKind kind = CallKind::none;                // call in progress
  int slot = 0;                                  // descriptor-table slot + 1, 0 = not registered
  std::array<int, kTraits.descriptor_kinds> fd;  // system descriptors by file kind - 1

  int nodeSize = kNodeSize;
  int serialWidth = kSerialWidth;
  int reclength = 0;  // record length (fixed part), 0 = index-only file
  int maxlength = 0;  // maximum length of a variable-length file, else 0

  std::vector<std::unique_ptr<Path>> paths;  // one per index, in creation order
  int curidx = 0;                            // current index; paths.size() = record order
  int32_t mask = 0;                          // index mask: bit i keeps a record out of index i

  // Header node: its buffer (empty until the first load) and the fields taken
  // from it
  std::vector<uint8_t> head;
  int kdscCount = 0;        // key-description entries (+1 for the record-order entry)
  int32_t firstKdsc = 0;    // first key-description node
  int32_t auditNode = 0;    // standard build
  // Copy of the audit node's first bytes (audit.h), empty until needed; valid
  // while the change counter and the audit node are those it was read at.
  std::vector<uint8_t> audit;
  int32_t auditChanges = 0;
  int32_t auditCached = 0;
  int32_t uniqueId = 0;
  int32_t changes = 0;      // change counter as last read or written
  std::array<FreeList, 2> freeLists;  // by list number - 1

  int slotLength = 0;            // bytes of one data slot
  std::vector<uint8_t> record;   // one slot: the slot the call at work reads or writes
  int32_t recordPosition = 0;    // position in record order

  // Record locks held through this handle: record numbers, 0 = free entry
  std::vector<int32_t> locks;
  bool wholeLock = false;  // the whole-data lock is held through this handle
  bool lockCheck = false;  // rewrites and deletes need the record locked

  std::unique_ptr<Varlen, VarlenDeleter> varlen;  // variable-length files only
  NodeStage* stage = nullptr;  // set while index nodes are staged, not written
  // Set during the work of a record write call: numbers given back to a free
  // list (list, number) wait here until the structures that used them are
  // written, so that a writer killed part way never leaves a number both in
  // use and free.
  std::vector<std::pair<int, int32_t>>* deferredFrees = nullptr;
  int (*filter)(int isfd, char* record, int mode) = nullptr;  // read filter (isfilter)
  [[no_unique_address]] std::conditional_t<kTraits.has_log, LogMarks, NoLogMarks> log;

  std::array<FileMap, 2> maps;  // mappings of the index and data files, by kind - 1
  ReadAhead ahead;
  uint64_t calls = 0;  // public calls made on the handle
  // A point read made without the operation lock (read.cc) met another
  // process's write: the nodes it loaded are not trusted again (dropped by
  // the next read or locked call).
  bool unlockedLost = false;
  // Such a read that dropped the cached nodes and stood: they are current
  // while the header's counter is unlockedAt (until a locked call).
  bool unlockedValid = false;
  // While a point read searches without the lock, leaves too are searched
  // where the mapping holds them (path.cc, loadInPlace).
  bool leavesInPlace = false;
  int32_t unlockedAt = 0;
  // The public call whose keyed read was last served without the lock (a
  // run of rising keys, as a join's inner table reads them, then reads ahead).
  uint64_t keyedCall = 0;
  // Keyed reads in a row, up to that one, each with a higher key than the
  // one before; and how many entries such a read copies ahead, doubled
  // each time the reads used up the copy.
  uint32_t risingRun = 0;
  std::size_t risingAhead = 0;
};

// The current record: the record-order position, or the remembered record of
// the current index.
inline int32_t isCurrent(const IsamFile& f) {
  if (f.curidx >= 0 && f.curidx < static_cast<int>(f.paths.size())) {
    return f.paths[f.curidx]->recnum;
  }
  return f.recordPosition;
}

}  // namespace tw::isam::TW_ISAM_NS
