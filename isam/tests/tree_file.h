// Index trees for the tests: B-tree operations each in a write call of its
// own (as the record writer will run them), records added to a file with
// their keys in every index, whole walks of an index, and the entries of a
// node as stored.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "isam/btree.h"
#include "isam/btree_node.h"
#include "isam/header.h"
#include "isam/indexes.h"
#include "isam/locking.h"
#include "isam/tests/isam_file.h"

namespace tw::isam::TW_ISAM_NS::test {

inline bool treeInsert(IsamFile& h, int index, const Bytes& key, int32_t pointer) {
  return writeCall(h, [&] { isTreeInsert(h, *h.paths[index], key.data(), pointer); }) == 1;
}

inline bool treeDelete(IsamFile& h, int index, const Bytes& key, int32_t pointer) {
  return writeCall(h, [&] { isTreeDelete(h, *h.paths[index], key.data(), pointer); }) == 1;
}

struct Walked {
  Bytes key;
  int32_t pointer;
  int32_t serial;
  bool operator==(const Walked& o) const { return key == o.key && pointer == o.pointer; }
};

inline Walked currentOf(const Path& p) {
  const Node& n = *p.current;
  return {Bytes(n.currentKey(), n.currentKey() + p.kd.k_len), n.pointer, n.serial};
}

// Every entry of the index in key order, walked forwards or backwards.
inline std::vector<Walked> walk(IsamFile& h, int index, bool backward = false) {
  std::vector<Walked> out;
  inCall(h, CallKind::read, [&] {
    isUpToDate(h);
    Path& p = *h.paths[index];
    while (isPathDown(h, p)) {
    }
    if (p.current->used <= index_node::kEntries) return;
    if (backward) {
      isTreeLast(h, p);
    } else {
      isTreeFirst(h, p);
    }
    do {
      out.push_back(currentOf(p));
    } while (backward ? isTreePrev(h, p) : isTreeNext(h, p));
  });
  if (backward) std::reverse(out.begin(), out.end());
  return out;
}

// Adds a record the way the record writer does: a number from the data
// list, the slot, and its key in every index it is not masked out of.
inline int32_t addRecord(IsamFile& h, const Bytes& record, int32_t mask = 0) {
  int32_t n = 0;
  writeCall(h, [&] {
    n = isGetFree(h, kDataList);
    h.mask = mask;
    isPutData(h, record.data(), n);
    for (std::size_t i = 0; i < h.paths.size(); ++i) {
      if ((mask >> i) & 1) continue;
      Path& p = *h.paths[i];
      Bytes key(p.kd.k_len);
      isKeyMake(p, key.data(), record.data());
      if (!isKeyNull(p, key.data())) isTreeInsert(h, p, key.data(), n);
    }
  });
  return n;
}

// The entries of a node as stored: flat, or decoded one after the other.
inline std::vector<EntryInfo> nodeEntries(const Path& p, Bytes node) {
  const int used = ldMint(node.data(), 2);
  const int level = static_cast<int8_t>(node[node.size() - 2]);
  const NodeImage image{node, used, level};
  std::vector<EntryInfo> out;
  for (int start : isEntryStarts(p, image)) out.push_back(isEntryAt(p, image, start));
  return out;
}

inline int nodeUsed(const Bytes& node) { return ldMint(node.data(), 2); }
inline int nodeLevel(const Bytes& node) { return static_cast<int8_t>(node[node.size() - 2]); }

// Every node of the index file in exactly one place: the header, the
// key-description chain, one index's tree (levels falling by one, no node
// over-full), or the index-node free list (as a list node or a number in
// one). The first problem found, empty when there is none.
inline std::string nodeAccounting(const std::string& base, const IsamFile& h) {
  const int ns = h.nodeSize;
  const Bytes head = rawNode(base, 1, ns);
  const int32_t count = ld_long(head.data() + header::kIndexCount);
  std::vector<int> seen(count + 1, 0);
  std::string problem;
  auto take = [&](int32_t n, const char* what) {
    if (!problem.empty()) return false;
    if (n < 2 || n > count) {
      problem = std::string(what) + " " + std::to_string(n) + " outside the file";
    } else if (seen[n]++ != 0) {
      problem = std::string(what) + " " + std::to_string(n) + " is used twice";
    }
    return problem.empty();
  };
  for (int32_t n = ld_long(head.data() + header::kFirstKdsc); n != 0 && take(n, "kdsc node");
       n = ld_long(rawNode(base, n, ns).data() + kdsc_node::kNext)) {
  }
  std::function<void(const Path&, int32_t, int)> tree = [&](const Path& p, int32_t n, int level) {
    if (!take(n, "index node")) return;
    const Bytes node = rawNode(base, n, ns);
    if (nodeUsed(node) >= ns - 4) problem = "node " + std::to_string(n) + " over-full";
    if (level >= 0 && nodeLevel(node) != level) problem = "node " + std::to_string(n) + " level";
    if (!problem.empty() || nodeLevel(node) == 0) return;
    for (const EntryInfo& e : nodeEntries(p, node)) tree(p, e.pointer, nodeLevel(node) - 1);
  };
  for (const auto& p : h.paths) tree(*p, p->kd.k_rootnode, -1);
  for (int32_t n = ld_long(head.data() + header::kIndexFree); n != 0 && take(n, "free-list node");) {
    const Bytes node = rawNode(base, n, ns);
    for (int at = free_node::kNumbers; at < nodeUsed(node); at += 4) {
      take(ld_long(node.data() + at), "free number");
    }
    n = ld_long(node.data() + free_node::kNext);
  }
  for (int32_t n = ld_long(head.data() + header::kDataFree); n != 0 && take(n, "data-list node");) {
    n = ld_long(rawNode(base, n, ns).data() + free_node::kNext);
  }
  for (int32_t n = 2; n <= count && problem.empty(); ++n) {
    if (seen[n] == 0) problem = "node " + std::to_string(n) + " lost";
  }
  return problem;
}

inline Bytes textKey(const std::string& text, int length) {
  Bytes key(length, ' ');
  std::copy(text.begin(), text.end(), key.begin());
  return key;
}

}  // namespace tw::isam::TW_ISAM_NS::test
