// Byte layouts of the header node, key-description entries, free-list nodes
// and data slots.
#include "isam/layout.h"

#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Every test runs once per type in Builds, and TypeParam::traits supplies what differs between
// them. The fixture holds no state: tests write into plain byte buffers and compare raw bytes, so
// an encoder and decoder that share one mistake still fail.
template <class B>
class LayoutTest : public ::testing::Test {};
TYPED_TEST_SUITE(LayoutTest, Builds, BuildName);

// Copies n bytes so that a mismatch prints whole fields. There is no bounds check, so offset + n
// must not pass the end of b.
Bytes at(const Bytes& b, int offset, int n) {
  return Bytes(b.begin() + offset, b.begin() + offset + n);
}

TYPED_TEST(LayoutTest, HeaderFieldsSitAtTheirOffsets) {
  // Two node sizes are needed because the user info, file flags and closing marks are placed from
  // the node's end, while the other fields have fixed offsets from its start.
  for (int ns : {1024, 2048}) {
    Bytes node(ns, 0);
    HeaderView h(node);
    h.writeConstants();
    h.setNodeSize(ns);
    h.setKdscCount(3);
    h.setSerialWidth(4);
    h.setRecordLength(300);
    h.setFirstKdsc(2);
    h.setDataFree(0x01020304);
    h.setIndexFree(9);
    h.setDataCount(100);
    h.setIndexCount(17);
    h.setChanges(-2);
    h.setUniqueId(1);
    h.setMaxLength(32511);
    h.setFileFlags(header::kFlagMasked | header::kFlagCompressed);
    h.userInfo()[0] = 'u';
    h.userInfo()[9] = 'v';

    EXPECT_EQ(at(node, 0, 6), (Bytes{0xFE, 0x53, 0x02, 0x02, 0x04, 0x04}));
    // The stored value is the node size less one: 1024 is written as 0x03FF and 2048 as 0x07FF.
    // nodeSize() has to add the one back.
    EXPECT_EQ(at(node, 6, 2), ns == 1024 ? (Bytes{0x03, 0xFF}) : (Bytes{0x07, 0xFF}));
    EXPECT_EQ(at(node, 8, 2), (Bytes{0, 3}));
    EXPECT_EQ(node[10], 0x07);
    EXPECT_EQ(node[11], 4);
    // Numbers are stored high byte first: 300 is 0x012C, hence 01 2C.
    EXPECT_EQ(at(node, 13, 2), (Bytes{0x01, 0x2C}));
    EXPECT_EQ(at(node, 15, 4), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(at(node, 25, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(at(node, 29, 4), (Bytes{0, 0, 0, 9}));
    EXPECT_EQ(at(node, 33, 4), (Bytes{0, 0, 0, 100}));
    EXPECT_EQ(at(node, 37, 4), (Bytes{0, 0, 0, 17}));
    // A negative count is kept in two's complement, so -2 becomes FF FF FF FE and changes() must
    // read it back as signed.
    EXPECT_EQ(at(node, 41, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(at(node, 45, 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(node[54], 0x08);
    EXPECT_EQ(at(node, 59, 2), (Bytes{0x7E, 0xFF}));
    EXPECT_EQ(node[ns - 16], 'u');
    EXPECT_EQ(node[ns - 7], 'v');
    EXPECT_EQ(at(node, ns - 6, 2), (Bytes{0, 5}));
    EXPECT_EQ(at(node, ns - 4, 4), (Bytes{'k', 'j', 's', 'k'}));
    EXPECT_EQ(node[ns - 3], 'j');  // the header's kind marks lie inside "kjsk"
    EXPECT_EQ(node[ns - 2], 's');

    EXPECT_EQ(h.nodeSize(), ns);
    EXPECT_EQ(h.kdscCount(), 3);
    EXPECT_EQ(h.serialWidth(), 4);
    EXPECT_EQ(h.recordLength(), 300);
    EXPECT_EQ(h.dataFree(), 0x01020304);
    EXPECT_EQ(h.changes(), -2);
    EXPECT_EQ(h.maxLength(), 32511);
    EXPECT_EQ(h.fileFlags(), 5);
  }
}

TYPED_TEST(LayoutTest, BuildSpecificHeaderFields) {
  Bytes node(1024, 0);
  HeaderView h(node);
  // A build has either the audit node field or the variable-length heads, not both. Offset 61
  // holds the hash node in one layout and the first head in the other, so the setters cannot be
  // mixed.
  static_assert(TypeParam::traits.header_audit_node == !TypeParam::traits.header_varlen_heads);
#if !TW_ISAM_PX7
  h.setAuditNode(0x0A0B0C0D);
  h.setHashNode(0x11);
  EXPECT_EQ(at(node, 49, 4), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(at(node, 61, 4), (Bytes{0, 0, 0, 0x11}));
  EXPECT_EQ(h.auditNode(), 0x0A0B0C0D);
  EXPECT_EQ(h.hashNode(), 0x11);
#else
  for (int k = 0; k < header::kVarlenHeads; ++k) h.setVarlenHead(k, 0x100 + k);
  for (int k = 0; k < header::kVarlenHeads; ++k) {
    // Head k occupies the 4 bytes from 61 + 4k. Each gets a different value, 0x100 + k, so a wrong
    // stride or swapped heads would show.
    EXPECT_EQ(at(node, 61 + 4 * k, 4), (Bytes{0, 0, 1, static_cast<uint8_t>(k)}));
    EXPECT_EQ(h.varlenHead(k), 0x100 + k);
  }
  EXPECT_EQ(at(node, 49, 4), Bytes(4, 0));
#endif
}

TYPED_TEST(LayoutTest, KeyDescriptionEntriesRoundTrip) {
  // A null-key index of 5 parts: 7 + 6 x 5 bytes, 2-byte types with the fill byte.
  keydesc nullkey =
      makeKey({part(0, 4, CHARTYPE | 0x2000), part(4, 2, INTTYPE), part(6, 4, LONGTYPE),
               part(10, 8, DOUBLETYPE | 0x80), part(18, 3, ZSTRTYPE)},
              ISK_NULLKEY | ISK_DUPS | ISK_LCOMPRESS);
  nullkey.k_rootnode = 3;
  ASSERT_EQ(kdscEntryLength(nullkey), 37);
  // The 0xEE filling makes a byte that kdscEncode leaves unwritten visible in the comparisons.
  Bytes entry(37, 0xEE);
  kdscEncode(nullkey, entry.data());
  EXPECT_EQ(at(entry, 0, 2), (Bytes{0, 37}));
  EXPECT_EQ(at(entry, 2, 4), (Bytes{0, 0, 0, 3}));
  // The entry has one byte for the flags and stores k_flags halved. Decoding doubles it again, so
  // a set lowest bit would not survive the round trip.
  EXPECT_EQ(entry[6], (ISK_NULLKEY | ISK_DUPS | ISK_LCOMPRESS) / 2);
  // The first part's start carries an extra 0x8000, so start 0 is written as 80 00. The later
  // parts checked below lack it, and decoding must strip it to give back kp_start 0.
  EXPECT_EQ(at(entry, 7, 6), (Bytes{0x80, 0x00, 0x00, 0x04, 0x20, 0x00}));
  EXPECT_EQ(at(entry, 13, 6), (Bytes{0x00, 0x04, 0x00, 0x02, 0x00, 0x01}));
  // Part 4 begins at 7 + 4 x 6 = 31; its start 18 is 0x12.
  EXPECT_EQ(at(entry, 31, 6), (Bytes{0x00, 0x12, 0x00, 0x03, 0x00, 0x07}));

  keydesc back;
  ASSERT_EQ(kdscDecode(entry, back), 5);
  EXPECT_EQ(back.k_flags, ISK_NULLKEY | ISK_DUPS | ISK_LCOMPRESS);
  EXPECT_EQ(back.k_rootnode, 3);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(back.k_part[i].kp_start, nullkey.k_part[i].kp_start) << i;
    EXPECT_EQ(back.k_part[i].kp_leng, nullkey.k_part[i].kp_leng) << i;
    EXPECT_EQ(back.k_part[i].kp_type, nullkey.k_part[i].kp_type) << i;
  }

  // Without null keys a part takes 5 bytes and its type one.
  keydesc plain = makeKey({part(2, 6, CHARTYPE | 0x80), part(8, 2, INTTYPE)}, ISK_TCOMPRESS);
  ASSERT_EQ(kdscEntryLength(plain), 17);
  Bytes small(17);
  kdscEncode(plain, small.data());
  EXPECT_EQ(at(small, 7, 5), (Bytes{0, 2, 0, 6, 0x80}));
  ASSERT_EQ(kdscDecode(small, back), 2);
  EXPECT_EQ(back.k_flags, ISK_TCOMPRESS);
  EXPECT_EQ(back.k_part[0].kp_type, CHARTYPE | 0x80);

  // The record-order entry has no parts.
  const Bytes record_order{0, 7, 0, 0, 0, 0, 0};
  // An entry of exactly its 7-byte head is valid and yields 0, unlike the -1 for malformed
  // entries.
  EXPECT_EQ(kdscDecode(record_order, back), 0);
  EXPECT_EQ(back.k_nparts, 0);
}

TYPED_TEST(LayoutTest, MalformedKeyDescriptionEntriesAreRecognised) {
  keydesc back;
  EXPECT_EQ(kdscDecode(Bytes{0, 9, 0, 0, 0, 0, 0, 0, 0}, back), -1);  // 2 bytes of a part
  EXPECT_EQ(kdscDecode(Bytes{0, 6, 0, 0, 0, 0, 0}, back), -1);        // shorter than its head
  EXPECT_EQ(kdscDecode(Bytes{0, 12, 0, 0, 0, 0, 0, 0}, back), -1);    // longer than given

  // 26 parts are reported as such; 25 are kept.
  Bytes many(7 + 26 * 5, 0);
  many[1] = static_cast<uint8_t>(many.size());
  // Offset 3 within a 5-byte part is the low byte of its length, so each part is 1 byte long.
  for (int i = 0; i < 26; ++i) many[7 + 5 * i + 3] = 1;
  // The return value counts the parts in the entry while k_nparts stops at 25, so a caller has to
  // check the return value to notice the excess.
  EXPECT_EQ(kdscDecode(many, back), 26);
  EXPECT_EQ(back.k_nparts, 25);
}

TYPED_TEST(LayoutTest, FreeListAndSlotSizes) {
  // The figures fit 4-byte entries after 12 bytes of overhead: (1024 - 12) / 4 = 253 and (2048 -
  // 12) / 4 = 509.
  EXPECT_EQ(free_node::capacity(1024), 253);
  EXPECT_EQ(free_node::capacity(2048), 509);
  // A slot is the record plus one state byte; the second argument adds 6 bytes and the third 4
  // more.
  EXPECT_EQ(slot::length(100, false, false), 101);
  EXPECT_EQ(slot::length(100, true, false), 107);
  EXPECT_EQ(slot::length(100, true, true), 111);
  // The mask is found from the slot's total length. Without the 6 variable-length bytes it follows
  // the state byte at 100 directly.
  EXPECT_EQ(slot::mask(slot::length(100, false, true)), 101);
  EXPECT_EQ(slot::state(100), 100);
  EXPECT_EQ(slot::varlenLength(100), 101);
  EXPECT_EQ(slot::varlenSlot(100), 103);
  EXPECT_EQ(slot::varlenNode(100), 104);
  // The top bit of the first byte is not part of the pointer: 80 00 01 02 gives 0x102.
  EXPECT_EQ(entryPointer(Bytes{0x80, 0x00, 0x01, 0x02}.data()), 0x102);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
