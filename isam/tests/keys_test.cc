// Key descriptions: the validity test, making and loading keys, comparison
// for every key type and flag, and the null test.
#include "isam/keys.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <vector>

#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Runs once per build and follows a key description from its raw form to the comparison of keys. A
// test writes the description as a keydesc, which isTestIndex and isTestSplit judge as it stands.
// isPathMake turns it into a path holding the widths, and making, loading, comparing and
// null-testing keys then work from that path. Tables of ordered pairs go through expectOrder,
// which tries both directions and both argument orders. Where the builds differ, the expected
// result is taken from the build's traits, so a change in one build's rules must show up there
// too.
template <class B>
class KeysTest : public ::testing::Test {
 protected:
  IsamFile file;  // record length 0: parts are not tested against a record
};
TYPED_TEST_SUITE(KeysTest, Builds, BuildName);

// n parts of the given length and type laid end to end.
keydesc evenParts(int n, int length, int type, int flags = 0) {
  // Part i starts at i * length, so the key is n * length bytes long: 19 parts of 27 give 513. The
  // loop stops at NPARTS to stay inside k_part, while k_nparts takes n as given.
  keydesc kd{};
  kd.k_flags = static_cast<uint16_t>(flags);
  for (int i = 0; i < n && i < NPARTS; ++i) kd.k_part[i] = part(i * length, length, type);
  kd.k_nparts = static_cast<int16_t>(n);
  return kd;
}

TYPED_TEST(KeysTest, DescriptionTestRefusals) {
  constexpr const BuildTraits& T = TypeParam::traits;
  // The build with custom key types also has the smaller limit on the whole key: 256 bytes pass in
  // both builds, 257 and 512 only in the other one.
  const bool px7 = T.custom_key_types;
  struct Case {
    const char* what;
    keydesc kd;
    // A part may end exactly at this length: start 10 with 4 bytes ends at 14 and passes, with 5
    // bytes it ends at 15 and is refused. With 0 there is no such bound, yet negative starts and
    // lengths are still refused.
    int reclen;
    bool accepted;
  };
  // Twenty-five parts are filled in and the count alone is then raised, so the refusal comes from
  // the count and nothing is written for a 26th part.
  keydesc too_many = evenParts(25, 2, CHARTYPE);
  too_many.k_nparts = 26;
  // The flag 0x40 is refused on a key with a part but accepted here: without parts the flags do
  // not matter.
  keydesc no_parts_odd_flags = makeKey({}, 0x40);
  const Case cases[] = {
      {"26 parts", too_many, 0, false},
      {"25 parts", evenParts(25, 2, CHARTYPE), 0, true},
      {"negative part count", makeKey({}, 0), 0, true},
      {"flag 0x40", makeKey({part(0, 4, CHARTYPE)}, 0x40), 0, false},
      {"all flags below 0x40", makeKey({part(0, 4, CHARTYPE)}, 0x3F), 0, true},
      {"no parts, any flags", no_parts_odd_flags, 0, true},
      {"LONGTYPE of 6", makeKey({part(0, 6, LONGTYPE)}), 0, false},
      {"LONGTYPE of 8", makeKey({part(0, 8, LONGTYPE)}), 0, true},
      {"DOUBLETYPE of 12", makeKey({part(0, 12, DOUBLETYPE)}), 0, false},
      {"MINTTYPE of 3", makeKey({part(0, 3, MINTTYPE)}), 0, false},
      {"type 7 descending", makeKey({part(0, 3, ZSTRTYPE | 0x80)}), 0, true},
      {"513 bytes", evenParts(19, 27, CHARTYPE), 0, false},
      {"512 bytes", evenParts(16, 32, CHARTYPE), 0, !px7},
      {"257 bytes", makeKey({part(0, 200, CHARTYPE), part(200, 57, CHARTYPE)}), 0, !px7},
      {"256 bytes", evenParts(8, 32, CHARTYPE), 0, true},
      {"part past the record", makeKey({part(10, 5, CHARTYPE)}), 14, false},
      {"part ending the record", makeKey({part(10, 4, CHARTYPE)}), 14, true},
      {"negative start", makeKey({part(-1, 4, CHARTYPE)}), 0, false},
      {"negative length", makeKey({part(0, -2, CHARTYPE)}), 0, false},
      {"type 8 (64-bit)", makeKey({part(0, 8, 8)}), 0, px7},
      {"type 8 of 4", makeKey({part(0, 4, 8)}), 0, false},
      {"type 9", makeKey({part(0, 4, 9)}), 0, false},
      {"type 10 (byte)", makeKey({part(0, 3, 10)}), 0, px7},
      {"type 11 (six bytes)", makeKey({part(0, 12, 11)}), 0, px7},
      {"type 12", makeKey({part(0, 6, 12)}), 0, false},
      {"type 13 (date)", makeKey({part(0, 6, 13)}), 0, px7},
      {"type 13 of 4", makeKey({part(0, 4, 13)}), 0, false},
  };
  // The count is set by hand because a list of parts cannot give a negative one.
  keydesc negative = makeKey({part(0, 2, CHARTYPE)});
  negative.k_nparts = -1;
  for (const Case& c : cases) {
    // A fresh file for each case keeps its record length away from the fixture's file, which the
    // last check uses with length 0.
    IsamFile f;
    f.reclength = c.reclen;
    EXPECT_EQ(isTestIndex(f, c.kd), c.accepted) << c.what;
  }
  EXPECT_FALSE(isTestIndex(this->file, negative));
}

TYPED_TEST(KeysTest, DescriptionsTooWideToSplitAreRefused) {
  // Two entries of the largest size must fit in a 1024-byte node.
  struct Case {
    int keylen;
    int flags;
    bool fits;
  };
  // The widths checked in PathTakesItsWidthsFromTheDescription explain the limits: an entry is the
  // key plus 4 bytes, 4 more with ISK_DUPS, or plus 6 with both compressions. The largest accepted
  // keys thus all make entries of 508 bytes (504 + 4, 500 + 8, 502 + 6). Two of them take 1016 of
  // the 1024 bytes; one key byte more makes it 1018, which is refused.
  const Case cases[] = {
      {504, 0, true},
      {505, 0, false},
      {500, ISK_DUPS, true},
      {501, ISK_DUPS, false},
      {502, ISK_LCOMPRESS | ISK_TCOMPRESS, true},
      {503, ISK_LCOMPRESS | ISK_TCOMPRESS, false},
  };
  for (const Case& c : cases) {
    const keydesc kd = makeKey({part(0, c.keylen, CHARTYPE)}, c.flags);
    EXPECT_EQ(isTestSplit(this->file, kd), c.fits) << c.keylen << " " << c.flags;
  }
  EXPECT_TRUE(isTestSplit(this->file, makeKey({})));
}

TYPED_TEST(KeysTest, PathTakesItsWidthsFromTheDescription) {
  auto p = isPathMake(this->file, makeKey({part(4, 6, CHARTYPE), part(0, 2, INTTYPE)}, ISK_DUPS));
  EXPECT_EQ(p->kd.k_len, 8);
  EXPECT_EQ(p->serialWidth, 4);
  // Key 8, serial number 4, and 4 more bytes for the entry.
  EXPECT_EQ(p->width, 16);
  // Both lengths begin as the whole key; a partial comparison is had by lowering compareLength
  // afterwards.
  EXPECT_EQ(p->compareLength, 8);
  EXPECT_EQ(p->startLength, 8);
  auto q = isPathMake(this->file, makeKey({part(0, 10, CHARTYPE)}, ISK_LCOMPRESS | ISK_TCOMPRESS));
  EXPECT_EQ(q->serialWidth, 0);
  // No serial number here: 10 key bytes and 6 more, 2 of them due to the compression flags.
  EXPECT_EQ(q->width, 16);
  EXPECT_TRUE(q->compressed());
}

TYPED_TEST(KeysTest, KeysAreCutFromRecordsAndPutBack) {
  auto p = isPathMake(this->file, makeKey({part(6, 2, INTTYPE), part(0, 5, ZSTRTYPE)}));
  // The key takes bytes 6-7 first, then the text from byte 0. The two z after the text's zero
  // become zeros in the key, so what a record holds behind the end of a text cannot make two equal
  // texts differ. Byte 5 belongs to no part.
  const uint8_t record[8] = {'a', 'b', 0, 'z', 'z', '-', 0x01, 0x02};
  uint8_t key[7];
  isKeyMake(*p, key, record);
  EXPECT_EQ(Bytes(key, key + 7), (Bytes{0x01, 0x02, 'a', 'b', 0, 0, 0}));

  uint8_t back[8];
  // The dots show which bytes the load leaves alone: byte 5, in no part, must still be one
  // afterwards.
  std::memset(back, '.', sizeof back);
  isKeyLoad(*p, back, key);
  EXPECT_EQ(Bytes(back, back + 8), (Bytes{'a', 'b', 0, 0, 0, '.', 0x01, 0x02}));

  // Without a key argument the load takes the path's own key buffer. The text here fills its 5
  // bytes with no ending zero, and must come back uncut.
  std::memcpy(p->key.data(), "\x00\x09wxyz!", 7);
  isKeyLoad(*p, back, nullptr);
  EXPECT_EQ(Bytes(back, back + 8), (Bytes{'w', 'x', 'y', 'z', '!', '.', 0x00, 0x09}));
}

// Keys whose parts follow each other in the record are made by one copy,
// others part by part: both give the parts' bytes in the description's
// order, a zero-ended text cut at its zero.
TYPED_TEST(KeysTest, KeysOfEveryPartLayoutHoldThePartsInOrder) {
  struct Layout {
    const char* what;
    std::vector<keypart> parts;
  };
  const Layout layouts[] = {
      {"one part", {part(3, 5, CHARTYPE)}},
      {"parts back to back", {part(0, 4, LONGTYPE), part(4, 6, CHARTYPE), part(10, 2, INTTYPE)}},
      {"back to back from the middle", {part(5, 2, INTTYPE), part(7, 4, CHARTYPE)}},
      {"a part of length 0 between", {part(0, 2, CHARTYPE), part(9, 0, CHARTYPE), part(2, 3, CHARTYPE)}},
      {"the record's order turned round", {part(4, 4, CHARTYPE), part(0, 4, LONGTYPE)}},
      {"a gap", {part(0, 3, CHARTYPE), part(4, 3, CHARTYPE)}},
      {"overlapping parts", {part(0, 4, CHARTYPE), part(2, 4, CHARTYPE)}},
      {"a zero-ended text in a run", {part(0, 2, CHARTYPE), part(2, 5, ZSTRTYPE)}},
  };
  uint8_t record[16];
  // Bytes 4, 9 and 14 are zero, the others distinct letters, so a misplaced part shows. The zeros
  // fall inside parts: the text at bytes 2-6 is c, d, 0, f, g and must give c, d, 0, 0, 0, while a
  // CHARTYPE part keeps what follows its zero.
  for (int i = 0; i < 16; ++i) record[i] = static_cast<uint8_t>(i % 5 == 4 ? 0 : 'a' + i);
  for (const Layout& l : layouts) {
    keydesc kd{};
    kd.k_nparts = static_cast<int16_t>(l.parts.size());
    for (std::size_t i = 0; i < l.parts.size(); ++i) kd.k_part[i] = l.parts[i];
    auto p = isPathMake(this->file, kd);
    Bytes expected;
    for (const keypart& k : l.parts) {
      Bytes bytes(record + k.kp_start, record + k.kp_start + k.kp_leng);
      // The mask leaves the bare type, without the direction bit or a fill byte.
      if ((k.kp_type & kKeyTypeMask) == ZSTRTYPE) {
        const auto zero = std::find(bytes.begin(), bytes.end(), 0);
        std::fill(zero, bytes.end(), 0);
      }
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    // This has to hold before going on: the buffer is sized from the expected bytes, but isKeyMake
    // and the ranges below go by k_len.
    ASSERT_EQ(static_cast<int>(expected.size()), p->kd.k_len) << l.what;
    Bytes key(expected.size() + 4, 0xEE);
    isKeyMake(*p, key.data(), record);
    EXPECT_EQ(Bytes(key.begin(), key.begin() + p->kd.k_len), expected) << l.what;
    // Nothing is written past the key.
    EXPECT_EQ(Bytes(key.begin() + p->kd.k_len, key.end()), Bytes(4, 0xEE)) << l.what;
  }
}

// The values' bytes in the machine's own order, as the double, float, MINTTYPE and MLONGTYPE parts
// hold them. INTTYPE and LONGTYPE keys are written out high byte first instead.
template <class T>
Bytes native(std::initializer_list<T> values) {
  Bytes b(values.size() * sizeof(T));
  std::size_t at = 0;
  for (T v : values) {
    std::memcpy(b.data() + at, &v, sizeof v);
    at += sizeof v;
  }
  return b;
}

// The part's length is taken from a, so b must have the same number of bytes or the comparison
// would read past it.
struct CmpCase {
  const char* what;
  int type;
  Bytes a;
  Bytes b;
  int sign;  // of a against b, ascending
};

// Comparisons are held to their sign, not to a certain value, so results are brought to -1, 0 or 1
// before they are negated or compared.
int sign(int v) { return (v > 0) - (v < 0); }

// Every case both ascending and descending, and both ways round.
void expectOrder(const IsamFile& f, const CmpCase& c) {
  // 0x80 in a part's type makes it descending. The expected sign is then turned round, and equal
  // keys stay at 0.
  for (int descending : {0, 0x80}) {
    auto p = isPathMake(f, makeKey({part(0, static_cast<int>(c.a.size()), c.type | descending)}));
    const int expected = descending ? -c.sign : c.sign;
    EXPECT_EQ(sign(isKeyCmp(*p, c.a.data(), c.b.data())), expected) << c.what << " " << descending;
    EXPECT_EQ(sign(isKeyCmp(*p, c.b.data(), c.a.data())), -expected) << c.what << " " << descending;
  }
}

TYPED_TEST(KeysTest, ComparisonOfEveryNativeType) {
  // A part may hold several values of its type: in the 16-byte double part the first values are
  // both 1.0, so 2.0 against -3.0 decides. The low byte of an int must count unsigned: 0x0080 is
  // 128 and comes after 127, where a signed byte would make it negative.
  const CmpCase cases[] = {
      {"char", CHARTYPE, {'a', 'b'}, {'a', 'c'}, -1},
      {"char unsigned", CHARTYPE, {0xFF}, {0x01}, 1},
      {"char equal", CHARTYPE, {'x', 'y'}, {'x', 'y'}, 0},
      {"int -1 before 1", INTTYPE, {0xFF, 0xFF}, {0x00, 0x01}, -1},
      {"int 255 before 256", INTTYPE, {0x00, 0xFF}, {0x01, 0x00}, -1},
      {"int low byte unsigned", INTTYPE, {0x00, 0x80}, {0x00, 0x7F}, 1},
      {"long 256 after 255", LONGTYPE, {0, 0, 1, 0}, {0, 0, 0, 0xFF}, 1},
      {"long min before max", LONGTYPE, {0x80, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF}, -1},
      {"double", DOUBLETYPE, native<double>({-1.5}), native<double>({2.0}), -1},
      {"double large", DOUBLETYPE, native<double>({1e300}), native<double>({-1e300}), 1},
      {"float", FLOATTYPE, native<float>({3.0f}), native<float>({2.5f}), 1},
      {"mint", MINTTYPE, native<int16_t>({-2}), native<int16_t>({1}), -1},
      {"mlong", MLONGTYPE, native<int32_t>({100000}), native<int32_t>({-5}), 1},
      {"zstr", ZSTRTYPE, {'a', 'b', 'c', 0}, {'a', 'b', 'd', 0}, -1},
      {"zstr shorter first", ZSTRTYPE, {'a', 0, 0}, {'a', 'a', 0}, -1},
      {"double second value", DOUBLETYPE, native<double>({1.0, 2.0}), native<double>({1.0, -3.0}),
       1},
      {"mlong second value", MLONGTYPE, native<int32_t>({7, -1}), native<int32_t>({7, 1}), -1},
  };
  for (const CmpCase& c : cases) expectOrder(this->file, c);
}

TYPED_TEST(KeysTest, SignedZeroAndNaNStillOrderTotally) {
  // Values that compare neither smaller nor greater but differ in their
  // bytes still get one order, the same from both sides.
  for (const auto& [a, b] : {std::pair{native<double>({0.0}), native<double>({-0.0})},
                             std::pair{native<double>({std::nan("1")}), native<double>({1.0})}}) {
    auto p = isPathMake(this->file, makeKey({part(0, 8, DOUBLETYPE)}));
    const int ab = sign(isKeyCmp(*p, a.data(), b.data()));
    // 0.0 and -0.0 differ only in the sign bit, and both < and > are false for a NaN, so a
    // comparison by value alone would return 0 here.
    EXPECT_NE(ab, 0);
    EXPECT_EQ(sign(isKeyCmp(*p, b.data(), a.data())), -ab);
  }
  auto f = isPathMake(this->file, makeKey({part(0, 4, FLOATTYPE)}));
  const Bytes zero = native<float>({0.0f});
  const Bytes minus_zero = native<float>({-0.0f});
  EXPECT_EQ(sign(isKeyCmp(*f, zero.data(), minus_zero.data())),
            -sign(isKeyCmp(*f, minus_zero.data(), zero.data())));
}

TYPED_TEST(KeysTest, PartsCompareInOrderUnderTheirOwnDirection) {
  // CHARTYPE ascending then INTTYPE descending.
  auto p = isPathMake(this->file, makeKey({part(0, 2, CHARTYPE), part(2, 2, INTTYPE | 0x80)}));
  const Bytes a{'a', 'a', 0x00, 0x05};
  const Bytes b{'a', 'a', 0x00, 0x09};
  const Bytes c{'a', 'b', 0x00, 0x01};
  // The first parts are equal, so the int decides: 5 is less than 9, but that part is descending,
  // which puts a after b.
  EXPECT_GT(isKeyCmp(*p, a.data(), b.data()), 0);
  // Here aa against ab already decides in the first part.
  EXPECT_LT(isKeyCmp(*p, b.data(), c.data()), 0);
  EXPECT_EQ(isKeyCmp(*p, a.data(), a.data()), 0);
}

TYPED_TEST(KeysTest, PartialCompareLengthIgnoresLaterBytes) {
  auto p = isPathMake(this->file, makeKey({part(0, 6, CHARTYPE)}));
  const Bytes a{'a', 'b', 'c', 'x', 'x', 'x'};
  const Bytes b{'a', 'b', 'c', 'y', 'y', 'y'};
  EXPECT_LT(isKeyCmp(*p, a.data(), b.data()), 0);
  EXPECT_FALSE(isKeyMatch(*p, a.data(), b.data()));
  // The new length ends inside the only part, so just abc is compared, and isKeyMatch goes by the
  // same length.
  p->compareLength = 3;
  EXPECT_EQ(isKeyCmp(*p, a.data(), b.data()), 0);
  EXPECT_TRUE(isKeyMatch(*p, a.data(), b.data()));
  EXPECT_FALSE(isKeyMatch(*p, a.data(), nullptr));  // no current entry
}

TYPED_TEST(KeysTest, CompareLengthBeyondThePartsIsAConsistencyFailure) {
  auto p = isPathMake(this->file, makeKey({part(0, 2, CHARTYPE)}));
  // The only part covers 2 bytes, and those are equal in both keys, so the comparison runs out of
  // parts with 2 bytes still to compare. That must end in a failure, not in a result.
  p->compareLength = 4;
  const Bytes a{'a', 'a', 'x', 'y'};
  const Bytes b{'a', 'a', 'x', 'z'};
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(isKeyCmp(*p, a.data(), b.data()), IsamFailure);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fatal isam error iskey(1)\n");
}

TYPED_TEST(KeysTest, NullKeysConsistOfTheFillBytes) {
  // 0x2000 puts 0x20, the blank, into the high byte of the part's type as its fill byte; a part
  // without it is null when it holds zeros.
  auto blanks = isPathMake(this->file, makeKey({part(0, 3, CHARTYPE | 0x2000)}, ISK_NULLKEY));
  auto zeros = isPathMake(this->file, makeKey({part(0, 3, CHARTYPE)}, ISK_NULLKEY));
  auto mixed = isPathMake(
      this->file, makeKey({part(0, 2, CHARTYPE | 0x2000), part(2, 2, INTTYPE)}, ISK_NULLKEY));
  // The same part as in blanks but without ISK_NULLKEY: such a key is never null, not even when
  // filled with blanks.
  auto plain = isPathMake(this->file, makeKey({part(0, 3, CHARTYPE | 0x2000)}));
  const Bytes three_blanks{' ', ' ', ' '};
  const Bytes three_zeros{0, 0, 0};
  EXPECT_TRUE(isKeyNull(*blanks, three_blanks.data()));
  EXPECT_FALSE(isKeyNull(*blanks, three_zeros.data()));
  EXPECT_TRUE(isKeyNull(*zeros, three_zeros.data()));
  // The temporary lives until the end of the full expression, so its pointer stays valid during
  // the call.
  EXPECT_FALSE(isKeyNull(*zeros, Bytes{0, 'a', 0}.data()));
  EXPECT_FALSE(isKeyNull(*plain, three_blanks.data()));
  EXPECT_TRUE(isKeyNull(*mixed, Bytes{' ', ' ', 0, 0}.data()));
  EXPECT_FALSE(isKeyNull(*mixed, Bytes{' ', ' ', 0, 1}.data()));
  // Each part is held to its own fill byte: zeros suit the int but not the text part, which wants
  // blanks.
  EXPECT_FALSE(isKeyNull(*mixed, Bytes{0, 0, 0, 0}.data()));
}

Bytes quad(int64_t v) { return native<int64_t>({v}); }
// The ending NUL is left out, so a comparison that looks for one must stop at the length of the
// value.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TYPED_TEST(KeysTest, CustomTypeLengthsAndComparisons) {
  constexpr const BuildTraits& T = TypeParam::traits;
  // The result is the size of one value of the type, or 0 for a number that is no custom type;
  // types 12 and 13 depend on the build.
  EXPECT_EQ(isCustLen(8), 8);
  EXPECT_EQ(isCustLen(9), 0);
  EXPECT_EQ(isCustLen(10), 1);
  EXPECT_EQ(isCustLen(11), 6);
  EXPECT_EQ(isCustLen(12), T.collation_key_type == 12 ? 1 : 0);
  EXPECT_EQ(isCustLen(13), T.date6_key_type == 13 ? 6 : 0);
  EXPECT_EQ(isCustLen(7), 0);

  EXPECT_LT(quadcmp(quad(-1).data(), quad(1).data()), 0);
  // The low 32 bits of the first value are zero, so comparing those alone would give the opposite
  // order.
  EXPECT_GT(quadcmp(quad(int64_t{1} << 40).data(), quad(0xFFFFFFFF).data()), 0);
  EXPECT_LT(quadcmp(quad(INT64_MIN).data(), quad(-1).data()), 0);
  EXPECT_EQ(quadcmp(quad(12345).data(), quad(12345).data()), 0);
  EXPECT_GT(bytecmp(Bytes{0xF0}.data(), Bytes{0x10}.data()), 0);
  // The last byte counts unsigned: 0xF6 is 246, not -10.
  EXPECT_LT(rfacmp(Bytes{1, 2, 3, 4, 5, 6}.data(), Bytes{1, 2, 3, 4, 5, 0xF6}.data()), 0);
  EXPECT_EQ(rfacmp(Bytes{1, 2, 3, 4, 5, 6}.data(), Bytes{1, 2, 3, 4, 5, 6}.data()), 0);

  // Six-digit dates: years 00-68 count after 2000; equal numbers by bytes.
  EXPECT_LT(dat6cmp(text("991231").data(), text("000101").data()), 0);
  // A date of zero is not moved past 2000: it stays 0, before 690101. Counted as 1000000 it would
  // come after it.
  EXPECT_LT(dat6cmp(text("000000").data(), text("690101").data()), 0);
  // 681231 counts as 1681231, so it follows 690101, which stays as it is.
  EXPECT_GT(dat6cmp(text("681231").data(), text("690101").data()), 0);
  EXPECT_EQ(dat6cmp(text("120304").data(), text("120304").data()), 0);
  // Both texts read as the number 1, so the bytes decide: the fourth is 1 in the first and 0 in
  // the second.
  EXPECT_GT(dat6cmp(text("0001  ").data(), text("00001 ").data()), 0);
  // A NUL ends the number early: 99 counts as 1000099, after 000001 (1000001).
  EXPECT_GT(dat6cmp(Bytes{'9', '9', 0, '9', '9', '9'}.data(), text("000001").data()), 0);

  const keydesc date_key = makeKey({part(0, 6, 13)});
  const keydesc coll_key = makeKey({part(0, 4, 12)});
  if (T.date6_key_type == 13) {
    EXPECT_LT(isCustCmp(date_key, 0, text("991231").data(), text("000101").data()), 0);
  }
  if (T.collation_key_type == 12) {
    // The locale's collation decides the order of this type; setting C makes it byte order,
    // whatever the environment says.
    std::setlocale(LC_COLLATE, "C");
    EXPECT_LT(
        isCustCmp(coll_key, 0, Bytes{'a', 'b', 'c', 0}.data(), Bytes{'a', 'b', 'd', 0}.data()), 0);
    EXPECT_EQ(
        isCustCmp(coll_key, 0, Bytes{'a', 0, 'x', 'x'}.data(), Bytes{'a', 0, 'y', 'y'}.data()), 0);
    // The texts end at the end of the part when no NUL comes first.
    EXPECT_EQ(isCustCmp(coll_key, 0, text("abcdX").data(), text("abcdY").data()), 0);
  }
}

TYPED_TEST(KeysTest, CustomTypesInKeysOfTheSecondBuild) {
  // Without custom types isTestIndex refuses descriptions with these type numbers, so there are no
  // such keys to order.
  if (!TypeParam::traits.custom_key_types)
    GTEST_SKIP() << "the standard build admits no custom types";
  // The last case puts two dates in one 12-byte part: the first are equal, and 1999 against 2000
  // in the second decides. In the six-byte values an earlier byte outweighs a later one, so a 1 in
  // the fifth byte comes after a 9 in the sixth.
  const CmpCase cases[] = {
      {"quad", 8, quad(-5), quad(3), -1},
      {"quad high words", 8, quad(int64_t{3} << 33), quad(int64_t{1} << 33), 1},
      {"byte", 10, {'a', 0xFF}, {'a', 0x01}, 1},
      {"rfa", 11, {0, 0, 0, 0, 0, 9}, {0, 0, 0, 0, 1, 0}, -1},
      {"date 1999 before 2000", 13, text("991231"), text("000101"), -1},
      {"date 00 before 69", 13, text("000000"), text("690101"), -1},
      {"second date of a part", 13, text("000101991231"), text("000101000101"), -1},
  };
  for (const CmpCase& c : cases) expectOrder(this->file, c);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
