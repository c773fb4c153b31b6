// Every procedure of the bridge called through its client stub against one
// server whose implementations record what they receive and answer known
// outputs (recording_procedures.cc): what each implementation received is
// compared with what the stub was given, and what the stub hands back with
// what the implementation answered. The cases are made from the procedure
// list: each argument kind has its own series of values (lengths 0 and -3,
// null pointers, capacities 0, short, exact and larger, reals at their edges,
// blocks over a frame), and every procedure is called once per series step.
// The table runs against the server directly and through a peer of the other
// byte order (byte_order_proxy.py), which the server answers swapped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/client/vabc_stubs.h"
#include "bridge/server/tests/recording.h"
#include "bridge/server/tests/server_fixture.h"

namespace tw::bridge::server::testing {
namespace {

namespace rec = recording;
using vab_kind::Kind;

// Each procedure is called this many times, one step of every series each.
constexpr int kSteps = 8;

// Reads the lines the server appends to the record file.
class Record {
 public:
  explicit Record(const std::string& path) : path_(path) {}
  ~Record() {
    if (fd_ >= 0) close(fd_);
  }
  // The next line, or "" when the server recorded nothing more.
  std::string next() {
    // The file is opened at the first read that finds it, so a Record may be made before the
    // server has written anything. An open that fails leaves fd_ at -1 and is tried again by the
    // next call.
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[65536];
    ssize_t n;
    // Reading goes on from offset_ to the present end of the file, so bytes taken by an earlier
    // call are not read twice. There is no waiting for more: a line must be in the file by the
    // time the stub has returned.
    while (fd_ >= 0 && (n = pread(fd_, buffer, sizeof buffer, offset_)) > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      offset_ += n;
    }
    // A line whose newline has not arrived stays in pending_ and is completed by a later call.
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) return "";
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

 private:
  std::string path_;
  int fd_ = -1;
  off_t offset_ = 0;
  std::string pending_;
};

// Names one argument of one procedure at one step. series() adds the argument number to the step,
// so that neighbouring arguments stand at different points of their series: at step 3 argument 2
// takes entry (3 + 2) % 5 = 0 of a series of five, argument 1 entry 4. The longest series used
// here has seven entries, so the eight steps of kSteps reach each entry.
struct Place {
  int position;
  int arg;
  int step;
  int series(int n) const { return (step + arg) % n; }
};

// The bit pattern of a real, for comparisons that tell -0.0 from 0.0 and hold for a NaN, which ==
// would not. A float fills four of the eight bytes and the others stay 0.
template <class Real>
uint64_t bits(Real r) {
  uint64_t b = 0;
  std::memcpy(&b, &r, sizeof r);
  return b;
}

// What a Room holds before the call; a byte that differs from it afterwards was written.
constexpr unsigned char kGuard = 0xA5;

// Bytes with a guard after the room, as a caller hands them over.
class Room {
 public:
  // The size is rounded up to whole words: a room of 10 with 16 guard bytes takes (10 + 16 + 3) /
  // 4 = 7 words, so 28 bytes with 18 behind the room. A room of 0 or below still has its guard.
  // Words of int32_t give the alignment that the 16-bit and 32-bit pointers made from bytes()
  // need.
  explicit Room(int32_t room, int32_t guard = 16)
      : words_((static_cast<size_t>(room > 0 ? room : 0) + guard + 3) / 4) {
    std::memset(words_.data(), kGuard, words_.size() * 4);
  }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words_.data()); }
  const unsigned char* bytes() const {
    return reinterpret_cast<const unsigned char*>(words_.data());
  }
  // The first n bytes answer the pattern of the place; the rest is untouched.
  void expect_pattern(int32_t n, const Place& at) {
    // n must not be negative or exceed the bytes held. The check runs to the end of the words, so
    // it covers both the part of the room that was left unfilled and the guard.
    std::vector<unsigned char> want(static_cast<size_t>(n));
    rec::fill_pattern(want.data(), n, at.position, at.arg);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes())) << "arg " << at.arg;
    for (size_t i = static_cast<size_t>(n); i < words_.size() * 4; ++i) {
      ASSERT_EQ(bytes()[i], kGuard) << "arg " << at.arg << " byte " << i;
    }
  }

 private:
  std::vector<int32_t> words_;
};

// The caller's side of one argument at one step: the stub's parameters, the
// record the implementation must make of it and the check of its output.
template <Kind K>
class Side {
  using Real = std::conditional_t<vab_kind::is_float(K), float, double>;
  // Bytes in one element. Lengths and capacities of the array kinds are kept in bytes, so each of
  // them is made as a multiple of this.
  static constexpr int32_t kElement = K == vab_kind::OA16 || K == vab_kind::A16   ? 2
                                      : K == vab_kind::OA32 || K == vab_kind::A32 ? 4
                                                                                  : 1;

 public:
  explicit Side(Place at) : at_(at) {
    using namespace vab_kind;
    const int p = at.position;
    if constexpr (K == H) {
      // The first value has its top bit set, which a signed conversion on the way would spoil, and
      // carries its own origin: position 5, argument 2, step 2 gives 0x80005022.
      const uint32_t values[] = {
          0x80000000u | static_cast<uint32_t>(p << 12 | at.arg << 4 | at.step), 0xFFFFFFFFu, 0u,
          0x01020304u};
      handle_ = values[at.series(4)];
    } else if constexpr (K == I16) {
      const int16_t values[] = {-1, INT16_MIN, INT16_MAX,
                                static_cast<int16_t>(p * 100 + at.arg * 10 + at.step)};
      // Adding the position lets procedures start at different entries in the same step. For
      // position 119, argument 3, step 1 the entry is (0 + 119) % 4 = 3, which is the value 11900
      // + 30 + 1 = 11931.
      int16_ = values[(at.series(4) + p) % 4];
    } else if constexpr (K == U16) {
      const uint16_t values[] = {0xFFFF, 0x8000, 0,
                                 static_cast<uint16_t>(p * 100 + at.arg * 10 + at.step)};
      uint16_ = values[(at.series(4) + p) % 4];
    } else if constexpr (K == I32) {
      const int32_t values[] = {INT32_MIN, -1, INT32_MAX, p * 100000 + at.arg * 1000 + at.step};
      int32_ = values[(at.series(4) + p) % 4];
    } else if constexpr (K == B || K == A16 || K == A32) {
      in_block();
    } else if constexpr (K == TX) {
      // Argument 0 of authenticate is the RPC kind, so the user name is argument 1 and the
      // password argument 2.
      text_ = at.arg == 1 ? "recorder" : "scrambled-password";
    } else if constexpr (K == R || K == RF) {
      // Three cases: the full run of kReals values, a single one, and none. In the last reals_
      // stays empty, which params() turns into a null pointer beside a count of 3.
      const int k = at.series(3);
      const int n = k == 0 ? rec::kReals : k == 1 ? 1 : 0;
      for (int i = 0; i < n; ++i) reals_.push_back(rec::real<Real>(at.step + i));
      count_ = k == 2 ? 3 : n;  // a count without values sends none
    } else if constexpr (K == R1 || K == R1F) {
      real_ = rec::real<Real>(at.step + at.arg);
    } else if constexpr (K == WV) {
      in_vector();
    } else if constexpr (K == OWV) {
      out_vector();
    } else if constexpr (K == OB || K == OA16 || K == OA32) {
      const int32_t want = rec::out_want(p, at.arg, kElement);
      const int k = at.series(5);
      // Room to spare, an exact fit, one element short, no room, and a null pointer beside a full
      // capacity. With 12 bytes wanted in elements of 4 these are 24, 12, 8, 0 and 12.
      const int32_t rooms[] = {want + 3 * kElement, want, want - kElement, 0, want};
      capacity_ = rooms[k];
      null_ = k == 4;
      // The server is to see a capacity of 0 when there is no pointer, whatever the caller's
      // variable says. This is kept apart because the stub overwrites capacity_ with the length it
      // hands back.
      sent_ = null_ ? 0 : capacity_;
      room_.emplace(capacity_);
    } else if constexpr (K == OR || K == ORF) {
      const int k = at.series(5);
      // The same five cases as for blocks, counted in values and not in bytes.
      const int32_t rooms[] = {rec::kReals + 3, rec::kReals, rec::kReals - 3, 0, rec::kReals};
      count_ = rooms[k];
      null_ = k == 4;
      sent_ = null_ ? 0 : count_;
      // Two values more than the stub is told of, so that a write past the count shows as a
      // changed 42.
      reals_.assign(static_cast<size_t>(count_ + 2), Real{42});
    } else if constexpr (K == OR1 || K == OR1F) {
      real_ = Real{42};
    } else if constexpr (K == OH || K == OI16 || K == OI32) {
      null_ = at.series(3) == 2;
    } else if constexpr (vab_kind::fixed_size(K) > 0) {
      room_.emplace(vab_kind::fixed_size(K));
      if constexpr ((vab_kind::code(K) & RPC_OUT) == 0) {
        // Inputs are filled here, while output parts keep their guard bytes until the stub writes
        // them. The 60 sets the pattern apart from the one that an output with the same argument
        // number is checked against.
        rec::fill_pattern(room_->bytes(), vab_kind::fixed_size(K), p, at.arg + 60);
      }
    }
  }
  // params() and the vector elements hold pointers to this object's own members, so a copied or
  // moved Side would have its answers written into the old one. Deleting the copy operations also
  // leaves it without a move.
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  // The stub's parameters for this argument.
  auto params() {
    using namespace vab_kind;
    // Each kind gives the parameters it takes up in the stub's signature: none for RPC, one for a
    // scalar or a fixed part, two for a length or count with its pointer. The pointers for outputs
    // lead into this object, where check() looks afterwards, so it must outlive the call.
    if constexpr (K == RPC) {
      return std::tuple<>();
    } else if constexpr (K == H) {
      return std::make_tuple(handle_);
    } else if constexpr (K == I16) {
      return std::make_tuple(int16_);
    } else if constexpr (K == U16) {
      return std::make_tuple(uint16_);
    } else if constexpr (K == I32) {
      return std::make_tuple(int32_);
    } else if constexpr (K == B) {
      return std::make_tuple(length_, static_cast<const void*>(data_));
    } else if constexpr (K == A16) {
      return std::make_tuple(length_, reinterpret_cast<const int16_t*>(data_));
    } else if constexpr (K == A32) {
      return std::make_tuple(length_, reinterpret_cast<const int32_t*>(data_));
    } else if constexpr (K == TX) {
      return std::make_tuple(text_);
    } else if constexpr (K == R || K == RF) {
      // An empty vector's data() may or may not be null, so the null pointer is passed explicitly.
      return std::make_tuple(count_,
                             static_cast<const Real*>(reals_.empty() ? nullptr : reals_.data()));
    } else if constexpr (K == R1 || K == R1F) {
      return std::make_tuple(real_);
    } else if constexpr (K == WV || K == OWV) {
      return std::make_tuple(static_cast<int32_t>(elements_.size()),
                             elements_.empty() ? nullptr : elements_.data());
    } else if constexpr (K == OH) {
      return std::make_tuple(null_ ? nullptr : &handle_);
    } else if constexpr (K == OI16) {
      return std::make_tuple(null_ ? nullptr : &int16_);
    } else if constexpr (K == OI32) {
      return std::make_tuple(null_ ? nullptr : &int32_);
    } else if constexpr (K == OB) {
      return std::make_tuple(&capacity_, null_ ? nullptr : static_cast<void*>(room_->bytes()));
    } else if constexpr (K == OA16) {
      return std::make_tuple(&capacity_,
                             null_ ? nullptr : reinterpret_cast<int16_t*>(room_->bytes()));
    } else if constexpr (K == OA32) {
      return std::make_tuple(&capacity_,
                             null_ ? nullptr : reinterpret_cast<int32_t*>(room_->bytes()));
    } else if constexpr (K == OR || K == ORF) {
      return std::make_tuple(&count_, null_ ? nullptr : reals_.data());
    } else if constexpr (K == OR1 || K == OR1F) {
      return std::make_tuple(&real_);
    } else if constexpr (K == T4 || K == T6 || K == T10) {
      return std::make_tuple(
          static_cast<const int16_t*>(reinterpret_cast<int16_t*>(room_->bytes())));
    } else if constexpr (K == F20) {
      return std::make_tuple(
          static_cast<const int32_t*>(reinterpret_cast<int32_t*>(room_->bytes())));
    } else if constexpr (K == OT4 || K == OT6 || K == OT10 || K == OFN100 || K == OFN250) {
      return std::make_tuple(reinterpret_cast<int16_t*>(room_->bytes()));
    } else if constexpr (K == OSTATE) {
      return std::make_tuple(reinterpret_cast<char*>(room_->bytes()));
    } else {
      static_assert(K == OF20);
      return std::make_tuple(reinterpret_cast<int32_t*>(room_->bytes()));
    }
  }

  // What the implementation must have written of this argument.
  std::string expected() const {
    using namespace vab_kind;
    // This runs after the stub, when output variables already hold answers. For outputs it
    // therefore uses sent_, fixed sizes and arrived_, none of which the stub can change.
    const std::string bar = "|";
    if constexpr (K == RPC) {
      return bar + "rpc";
    } else if constexpr (K == H) {
      return bar + "h:" + std::to_string(handle_);
    } else if constexpr (K == I16) {
      return bar + "i:" + std::to_string(int16_);
    } else if constexpr (K == U16) {
      return bar + "i:" + std::to_string(uint16_);
    } else if constexpr (K == I32) {
      return bar + "i:" + std::to_string(int32_);
    } else if constexpr (K == B || K == A16 || K == A32) {
      return bar + "b:" + arrived_;
    } else if constexpr (K == TX) {
      return bar + "tx:" + text_;
    } else if constexpr (K == R || K == RF) {
      // The size of reals_ is used and not count_, since a count of 3 without values must arrive
      // as no values.
      return bar + "r:" +
             rec::reals_text(reals_.empty() ? nullptr : reals_.data(),
                             static_cast<int32_t>(reals_.size()));
    } else if constexpr (K == R1 || K == R1F) {
      return bar + "r1:" + rec::reals_text(&real_, 1);
    } else if constexpr (K == WV || K == OWV) {
      return bar + (K == WV ? "wv:" : "owv:") + std::to_string(elements_.size()) + ":" + arrived_;
    } else if constexpr (K == OH || K == OI16 || K == OI32) {
      return bar + "o:0";  // the handler's variable starts at 0
    } else if constexpr (K == OB || K == OA16 || K == OA32) {
      // The implementation gets a zeroed buffer of the capacity sent, not the caller's 0xA5 bytes,
      // and a null pointer when that capacity is not above 0.
      return bar + "ob:" + std::to_string(sent_) + (sent_ > 0 ? ":zero" : ":null");
    } else if constexpr (K == OR || K == ORF) {
      // The record gives the room in bytes: a count of 5 doubles would read 40, and of 5 floats
      // 20.
      return bar + "or:" + std::to_string(sent_ * static_cast<int32_t>(sizeof(Real))) +
             (sent_ > 0 ? ":zero" : ":null");
    } else if constexpr (K == OR1 || K == OR1F) {
      // The caller's variable starts at 42, but the implementation must find 0: an output's old
      // value does not travel.
      const Real zero{};
      return bar + "or1:" + rec::reals_text(&zero, 1);
    } else if constexpr ((code(K) & RPC_OUT) == 0) {
      return bar + "t:" + rec::block_text(room_->bytes(), fixed_size(K));
    } else {
      return bar + "ot:" + std::to_string(fixed_size(K)) + ":zero";
    }
  }

  // The output after a successful exchange, the procedure's call number `call`.
  void check(int call) {
    using namespace vab_kind;
    // The server's answers depend on how often the procedure has been called, so the call number
    // takes the place of the step here.
    const Place at{at_.position, at_.arg, call};
    if constexpr (K == OH) {
      if (!null_) {
        EXPECT_EQ(handle_, rec::out_handle(at.position, at.arg, call)) << "arg " << at.arg;
      }
    } else if constexpr (K == OI16) {
      if (!null_) {
        EXPECT_EQ(int16_, rec::out_int16(at.position, at.arg, call)) << "arg " << at.arg;
      }
    } else if constexpr (K == OI32) {
      if (!null_) {
        EXPECT_EQ(int32_, rec::out_int32(at.position, at.arg, call)) << "arg " << at.arg;
      }
    } else if constexpr (K == OB || K == OA16 || K == OA32) {
      // The answer is cut to the capacity sent. With 12 bytes wanted and 8 sent, capacity_ must
      // come back as 8 and the bytes from the ninth on must still be guard; with a null pointer it
      // must come back as 0.
      const int32_t got = std::min(rec::out_want(at.position, at.arg, kElement), sent_);
      EXPECT_EQ(capacity_, got) << "arg " << at.arg;
      room_->expect_pattern(got, at);
    } else if constexpr (K == OR || K == ORF) {
      const int32_t got = std::min(rec::kReals, sent_);
      EXPECT_EQ(count_, got) << "arg " << at.arg;
      // The loop covers the two spare values as well; all from got on must still be 42.
      for (int32_t i = 0; i < static_cast<int32_t>(reals_.size()); ++i) {
        const Real want = i < got ? rec::real<Real>(call + i) : Real{42};
        EXPECT_EQ(bits(reals_[static_cast<size_t>(i)]), bits(want))
            << "arg " << at.arg << " value " << i;
      }
    } else if constexpr (K == OR1 || K == OR1F) {
      EXPECT_EQ(bits(real_), bits(rec::real<Real>(call + at.arg))) << "arg " << at.arg;
    } else if constexpr (K == OWV) {
      check_out_vector(call);
    } else if constexpr (fixed_size(K) > 0 && (code(K) & RPC_OUT) != 0) {
      room_->expect_pattern(fixed_size(K), at);
    }
  }

 private:
  // An in block or array: a few bytes, a NUL-ended text, nothing, a length
  // of 0 or below, or more than a frame.
  void in_block() {
    const int p = at_.position;
    // The seven cases are: 0 a short block, 1 a text, 2 and 5 a length without data, 3 data with
    // length 0, 4 a large block, 6 a negative length with data.
    const int k = at_.series(7);
    int32_t n = 0;
    // From 1 to 40 elements, varying with the place: position 10, argument 2 gives 1 + 56 % 40 =
    // 17 elements, which is 34 bytes for a 16-bit array.
    if (k == 0) n = (1 + (p * 5 + at_.arg * 3) % 40) * kElement;
    if (k == 4) n = (kElement == 1 ? 9000 : 3000) * kElement;
    // Arrays have no text form, so for them case 1 falls through to the default below and repeats
    // the negative length.
    if (k == 1 && kElement == 1) {
      const std::string text = "text-" + std::to_string(p) + "-" + std::to_string(at_.arg);
      bytes_.assign(text.begin(), text.end());
      bytes_.push_back('\0');
      length_ = RPC_NTS;
      data_ = bytes_.data();
      // The stub is given RPC_NTS for the length, and the NUL must arrive with the text:
      // "text-5-2" is recorded as 9 bytes.
      arrived_ = rec::block_text(bytes_.data(), static_cast<int32_t>(bytes_.size()));
      return;
    }
    // At least 8 bytes exist even when n is 0, so cases 3 and 6 pass a real pointer and the length
    // alone has to decide that nothing is sent.
    bytes_.assign(static_cast<size_t>(n > 0 ? n : 8), 0);
    rec::fill_pattern(bytes_.data(), static_cast<int32_t>(bytes_.size()), p, at_.arg + 40);
    switch (k) {
      case 0:
      case 4:  // the bytes as they are
        length_ = n;
        data_ = bytes_.data();
        arrived_ = rec::block_text(data_, n);
        return;
      case 2:  // no data: a text or a length travel as length 0
        length_ = kElement == 1 ? RPC_NTS : 8;
        break;
      case 3:
        length_ = 0;
        data_ = bytes_.data();
        break;
      case 5:
        // data_ is still null here. For the array kinds 7 is not a whole number of elements
        // either.
        length_ = 7;
        break;
      default:  // a negative length reaches the server as it is, without bytes
        length_ = -1;
        data_ = bytes_.data();
        arrived_ = "-1:null";
        return;
    }
    // Reached by cases 2, 3 and 5, which look different to the caller but must be the same to the
    // implementation.
    arrived_ = "0:null";
  }

  // An in vector: one element of every type, scalars without a base and an
  // empty block among them; or none.
  void in_vector() {
    // On odd steps elements_ stays empty, so the stub gets a count of 0 with a null pointer and
    // the record ends in "wv:0:".
    if (at_.step % 2 != 0) return;
    const int p = at_.position;
    int16_ = -12345;
    int32_ = static_cast<int32_t>(0x80000001u + static_cast<uint32_t>(p));
    // The constant has eight different bytes, so a wrong byte order or swapped halves would show
    // in the record.
    int64_ = static_cast<int64_t>(0x0102030405060708ull + static_cast<uint64_t>(p));
    handle_ = 0xDEADBEEFu;
    // The NUL in the middle shows whether the block is carried by its length of 5 and not as a
    // text.
    bytes_ = {'a', 'b', '\0', 'c', 'd'};
    int16s_ = {1, -2, 0x1234};
    int32s_ = {0x01020304, -5};
    reals_.assign(std::begin(rec::kDoubles), std::end(rec::kDoubles));
    floats_.assign(std::begin(rec::kFloats), std::end(rec::kFloats));
    auto block = [](int16_t type, void* base, size_t bytes) {
      return RPCWVElement{base, static_cast<int32_t>(bytes), type};
    };
    // The elements point at the members filled above, so those vectors must not grow after this.
    elements_ = {
        {&int16_, 2, RPC_WV_INT16},
        {&int32_, 4, RPC_WV_INT32},
        {&int64_, 8, RPC_WV_INT64},
        {&handle_, 4, RPC_WV_PTR},
        block(RPC_WV_MEM, bytes_.data(), bytes_.size()),
        block(RPC_WV_INT16_ARRAY, int16s_.data(), int16s_.size() * 2),
        block(RPC_WV_INT32_ARRAY, int32s_.data(), int32s_.size() * 4),
        block(RPC_WV_FLOATS, floats_.data(), floats_.size() * 4),
        block(RPC_WV_DOUBLES, reals_.data(), reals_.size() * 8),
        {nullptr, 0, RPC_WV_NONE},
        {nullptr, 4, RPC_WV_INT32},  // a scalar without a base travels empty
        {bytes_.data(), 0, RPC_WV_MEM},
    };
    // The first four elements are recorded as type and value; 3735928559 is 0xDEADBEEF in decimal,
    // so the handle must arrive unsigned.
    arrived_ = "1/-12345;2/" + std::to_string(int32_) + ";32/" + std::to_string(int64_) +
               ";64/3735928559;";
    // Elements 4 to 8 are the five blocks with bytes, recorded as type and block text.
    for (size_t i = 4; i <= 8; ++i) {
      arrived_ += std::to_string(elements_[i].type) + "/" +
                  rec::block_text(elements_[i].base, elements_[i].length) + ";";
    }
    // The scalar without a base arrives just like the RPC_WV_NONE element, its type lost, while
    // the empty block keeps its type and has length 0.
    arrived_ += "0/null;0/null;4/0:null;";
  }

  // An out vector: one element of every type with room, one the server
  // answers empty, one sent empty, a scalar without a base, a block without
  // room; or none.
  void out_vector() {
    if (at_.step % 2 != 0) return;
    int16_ = 0x5A5A;
    int32_ = 0x5A5A5A5A;
    int64_ = 0x5A5A5A5A5A5A5A5A;
    handle_ = 0x5A5A5A5Au;
    // The first five rooms are answered with 10, 8, 8, 8 and 8 bytes, so one is an exact fit and
    // the others have bytes left over. The sixth has the capacity that the server answers as
    // empty, and the seventh has no room.
    const int32_t rooms[] = {12, 8, 16, 16, 24, rec::kEmptiedCapacity, 0};
    const int16_t types[] = {RPC_WV_MEM,     RPC_WV_INT16_ARRAY, RPC_WV_INT32_ARRAY, RPC_WV_FLOATS,
                             RPC_WV_DOUBLES, RPC_WV_MEM,         RPC_WV_MEM};
    rooms_.reserve(std::size(rooms));
    for (int32_t room : rooms) rooms_.emplace_back(room);
    elements_ = {{&int16_, 2, RPC_WV_INT16},
                 {&int32_, 4, RPC_WV_INT32},
                 {&int64_, 8, RPC_WV_INT64},
                 {&handle_, 4, RPC_WV_PTR}};
    for (size_t i = 0; i < rooms_.size(); ++i) {
      // With the four scalars in front, room i belongs to element 4 + i, which check_out_vector()
      // relies on. A room of 0 is passed as a null pointer although its Room exists.
      elements_.push_back({rooms[i] > 0 ? rooms_[i].bytes() : nullptr, rooms[i], types[i]});
    }
    elements_.push_back({nullptr, 0, RPC_WV_NONE});
    elements_.push_back({nullptr, 2, RPC_WV_INT16});  // travels empty
    // As with single outputs, the implementation must see zeros and not the 0x5A bytes set above.
    arrived_ = "1/2:zero;2/4:zero;32/8:zero;64/4:zero;";
    for (size_t i = 0; i < rooms_.size(); ++i) {
      arrived_ += std::to_string(types[i]) + "/" + std::to_string(rooms[i]) +
                  (rooms[i] > 0 ? ":zero;" : ":null;");
    }
    arrived_ += "0/0:null;0/0:null;";
  }

  void check_out_vector(int call) {
    if (elements_.empty()) return;
    const int p = at_.position;
    // Each argument has 32 numbers for its elements, so that the elements of one vector get
    // different answers: for argument 2 the scalars use 64 to 67 and the blocks go on from 68.
    const int base = at_.arg * 32;
    EXPECT_EQ(int16_, rec::out_int16(p, base + 0, call));
    EXPECT_EQ(int32_, rec::out_int32(p, base + 1, call));
    // The upper half is the handle answer and the lower half the 32-bit one for the same number.
    // The cast to uint32_t keeps a negative lower half from spreading its sign over the upper: -1
    // must count as 0xFFFFFFFF.
    EXPECT_EQ(int64_,
              static_cast<int64_t>(static_cast<uint64_t>(rec::out_handle(p, base + 2, call)) << 32 |
                                   static_cast<uint32_t>(rec::out_int32(p, base + 2, call))));
    EXPECT_EQ(handle_, rec::out_handle(p, base + 3, call));
    // What the server answers in the first five rooms; the stub must have cut each element's
    // length to it.
    const int32_t lengths[] = {10, 8, 8, 8, 8};
    for (size_t i = 0; i < 5; ++i) {
      const RPCWVElement& e = elements_[4 + i];
      EXPECT_EQ(e.length, lengths[i]) << "element " << 4 + i;
      if (e.type == RPC_WV_FLOATS || e.type == RPC_WV_DOUBLES) {
        const size_t size = e.type == RPC_WV_FLOATS ? 4 : 8;
        // Eight bytes hold two floats, checked as values call and call + 1, or one double. They
        // are copied out because the room is storage for int32_t.
        for (size_t k = 0; k * size < static_cast<size_t>(e.length); ++k) {
          uint64_t got = 0;
          std::memcpy(&got, rooms_[i].bytes() + k * size, size);
          const uint64_t want = size == 4 ? bits(rec::real<float>(call + static_cast<int>(k)))
                                          : bits(rec::real<double>(call + static_cast<int>(k)));
          EXPECT_EQ(got, want) << "element " << 4 + i << " value " << k;
        }
      } else {
        rooms_[i].expect_pattern(e.length, Place{p, base + 4 + static_cast<int>(i), call});
      }
    }
    // Answered empty: the type changes, the length and the buffer stay.
    EXPECT_EQ(elements_[9].type, RPC_WV_NONE);
    EXPECT_EQ(elements_[9].length, rec::kEmptiedCapacity);
    // A pattern of length 0 asks that the whole room, guard included, be unchanged.
    rooms_[5].expect_pattern(0, at_);
    EXPECT_EQ(elements_[10].length, 0);
    EXPECT_EQ(elements_[11].type, RPC_WV_NONE);
    EXPECT_EQ(elements_[12].type, RPC_WV_NONE);
  }

  Place at_;
  // Start value for an output, as are those of int16_ and int32_; an answer has to replace it.
  uint32_t handle_ = 0x5A5A5A5Au;
  int16_t int16_ = 0x5A5A;
  uint16_t uint16_ = 0;
  int32_t int32_ = 0x5A5A5A5A;
  int64_t int64_ = 0;
  bool null_ = false;
  int32_t length_ = 0;
  const void* data_ = nullptr;
  const char* text_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  // The capacity or count the server should receive; capacity_ and count_ themselves are
  // overwritten by the stub.
  int32_t sent_ = 0;
  Real real_{};
  std::vector<unsigned char> bytes_;
  std::vector<int16_t> int16s_;
  std::vector<int32_t> int32s_;
  std::vector<Real> reals_;
  std::vector<float> floats_;
  std::vector<RPCWVElement> elements_;
  std::vector<Room> rooms_;
  std::optional<Room> room_;
  // What the implementation should record of a block or vector, built together with the input.
  std::string arrived_;
};

// One call from end to end: make the sides, call the stub with their parameters joined, compare
// the server's record, then the result, then the outputs.
template <int Position, Kind Res, Kind... K, class Stub, size_t... I>
void call_at(Stub stub, const char* name, RPCHandle* link, int step, Record& record,
             std::index_sequence<I...>) {
  // Each Side is built in place from its Place, as it can be neither copied nor moved. The tuple
  // lives until check() has run, which keeps the pointers given to the stub valid.
  std::tuple<Side<K>...> sides(Place{Position, static_cast<int>(I), step}...);
  auto params = std::apply([](auto&... s) { return std::tuple_cat(s.params()...); }, sides);
  const int result = std::apply([&](auto... p) { return stub(link, p...); }, params);
  // The server numbers the calls of each procedure from 0. As each procedure is called once per
  // step, that number equals the step.
  std::string expected = std::string(name) + "#" + std::to_string(step);
  std::apply([&](const auto&... s) { ((expected += s.expected()), ...); }, sides);
  // The line is taken before the result is asserted, so that a wrong result does not leave it
  // behind for the next call.
  EXPECT_EQ(record.next(), expected);
  ASSERT_EQ(result, rec::result(Position, step, Res == vab_kind::R32));
  std::apply([&](auto&... s) { (s.check(step), ...); }, sides);
}

// Numbers the arguments from 0 in the order of the kinds, which gives each Side its argument
// number.
template <int Position, Kind Res, Kind... K, class Stub>
void call(Stub stub, const char* name, RPCHandle* link, int step, Record& record) {
  call_at<Position, Res, K...>(stub, name, link, step, record,
                               std::index_sequence_for<Side<K>...>{});
}

// Hides the stub's signature behind one function pointer, so that procedures with different
// parameters fit in one table.
struct Procedure {
  int position;
  const char* name;
  void (*call)(RPCHandle* link, int step, Record& record);
};

namespace table {
using namespace vab_kind;
// Makes one entry from each line of the procedure list. The lambda captures nothing and so
// converts to a plain function pointer, and ::name picks the global stub.
#define VAB_CASE(pos, name, res, ...)                                         \
  Procedure{pos, #name, [](RPCHandle* link, int step, Record& record) {       \
              call<pos, res, __VA_ARGS__>(::name, #name, link, step, record); \
            }},
const Procedure kProcedures[] = {VAB_PROCEDURES(VAB_CASE)};
#undef VAB_CASE
}  // namespace table

// The byte-order proxy, listening for the client on a port it prints.
class Proxy {
 public:
  // Starts the proxy and waits for the port it prints. If the pipe, the fork or the program fails,
  // no line arrives and port_ is 0, which the test must check before connecting.
  explicit Proxy(uint16_t server_port) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
      const std::string port = std::to_string(server_port);
      execl(TW_PYTHON_PROGRAM, TW_PYTHON_PROGRAM, TW_BYTE_ORDER_PROXY, port.c_str(), nullptr);
      // Reached when execl() failed. _exit() keeps the child from running the test program's exit
      // handlers and flushing its copied output.
      _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies ends the read at once
    // instead of holding it until the poll times out.
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    // Reading byte by byte stops right at the newline. The 20 seconds bound each wait for a byte,
    // not the whole line.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 &&
           read(out[0], &c, 1) == 1) {
      line += c;
    }
    close(out[0]);
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
  }
  ~Proxy() { wait(); }
  uint16_t port() const { return port_; }
  // The proxy's exit status once the client has gone (bounded).
  int wait() {
    // Without a child, or after an earlier wait(), the stored status is returned, so the
    // destructor may follow an explicit call.
    if (pid_ <= 0) return status_;
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20000)) {
      // A proxy that has not ended in time is killed and then reaped, so no process is left
      // behind; its status becomes 128 + 9 = 137 and fails a comparison with 0.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int status_ = -1;
};

class AllProcedures : public ::tw::testing::TempDirTest {
 protected:
  void start_server() {
    write_file(dir_.file("twvabserver.ini"), "{Settings}\n");
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"tcpip_listen", std::to_string(port_)},
                    -1, TW_RECORDING_SERVER_PROGRAM);
  }
  RPCHandle* connect(uint16_t port) {
    RPCHandle* link = nullptr;
    std::string error;
    // The server may not be listening yet when this runs, so connecting is repeated until a link
    // is made or the time is up.
    EXPECT_TRUE(wait_until([&] { return (link = rpc_client(port, &error)) != nullptr; })) << error;
    return link;
  }
  // authenticate admits first; then every other procedure, step by step.
  void call_every_procedure(RPCHandle* link) {
    ASSERT_NE(link, nullptr);
    Record record(dir_.file(rec::kRecordFile));
    // Relies on authenticate being the first entry of the list, with position 0; the loop below
    // leaves that position out.
    table::kProcedures[0].call(link, 0, record);
    for (int step = 0; step < kSteps; ++step) {
      for (const Procedure& p : table::kProcedures) {
        if (p.position == 0) continue;
        SCOPED_TRACE(std::string(p.name) + " step " + std::to_string(step));
        p.call(link, step, record);
        // One missing or extra record would shift all later comparisons, so the run ends at the
        // first failure. The check is needed because an ASSERT inside a call returns from that
        // helper alone.
        if (HasFailure()) return;
      }
    }
    EXPECT_EQ(record.next(), "");
  }
  void TearDown() override {
    // The server was started in the fixture's directory, so it goes before the base class tears
    // down.
    server_.reset();
    ::tw::testing::TempDirTest::TearDown();
  }

  uint16_t port_ = 0;
  std::optional<Server> server_;
};

TEST_F(AllProcedures, EveryProcedureReachesItsImplementationAndAnswersThroughItsStub) {
  start_server();
  RPCHandle* link = connect(port_);
  call_every_procedure(link);
  // The link is closed before the wait, since the server is expected to end with status 0 once its
  // client has gone.
  close_client(link);
  const Exit e = server_->wait();
  EXPECT_TRUE(e.exited && e.status == 0) << e.status;
}

TEST_F(AllProcedures, SoThroughAPeerOfTheOtherByteOrder) {
  start_server();
  Proxy proxy(port_);
  ASSERT_NE(proxy.port(), 0);
  RPCHandle* link = connect(proxy.port());
  call_every_procedure(link);
  close_client(link);
  // The proxy stands between client and server, so its end is awaited first; its exit status is
  // part of the test.
  EXPECT_EQ(proxy.wait(), 0);
  const Exit e = server_->wait();
  EXPECT_TRUE(e.exited && e.status == 0) << e.status;
}

TEST_F(AllProcedures, PartsNotWholeNeverReachTheImplementation) {
  start_server();
  RPCHandle* link = connect(port_);
  ASSERT_NE(link, nullptr);
  Record record(dir_.file(rec::kRecordFile));
  // authenticate's texts must end inside their bytes: a user name without
  // its NUL reaches the implementation as none.
  RPCArg user{};
  // Exactly the eight letters of "recorder", which leaves its NUL outside the bytes sent.
  user.size = 8;
  user.value = reinterpret_cast<intptr_t>("recorder");
  RPCArg password{};
  password.size = RPC_NTS;
  password.value = reinterpret_cast<intptr_t>("pw");
  // Neither 0 nor -1, so an answer that was not written back would show; result is set to 7 below
  // for the same reason.
  int32_t admitted = 7;
  ASSERT_EQ(RPCExec(link, "authenticate", &user, &password, &admitted), 0);
  EXPECT_EQ(admitted, 0);
  EXPECT_EQ(record.next(), "authenticate#0|rpc|tx:(null)|tx:pw");
  // A real without one whole slot, or without room for one.
  char slot[VAB_REAL_SLOT - 1];
  // Filled with digits, so that the missing byte is the one thing wrong with the slot.
  std::memset(slot, '1', sizeof slot);
  RPCArg real{};
  real.size = sizeof slot;
  real.value = reinterpret_cast<intptr_t>(slot);
  int16_t result = 7;
  // RPCExec() returning 0 says that the exchange itself worked; the refusal comes back as -1 in
  // the procedure's result.
  ASSERT_EQ(RPCExec(link, "put_data_double", 5u, &real, 0, &result), 0);
  EXPECT_EQ(result, -1);
  int32_t indicator = 0;
  result = 7;
  ASSERT_EQ(RPCExec(link, "get_data_float", 5u, 1, 7, &real, &indicator, &result), 0);
  EXPECT_EQ(result, -1);
  // A fixed-size part given as NULL is sent as none, which is refused.
  EXPECT_EQ(put_data_time(link, 5, nullptr, 0), -1);
  EXPECT_EQ(get_data_time(link, 5, 1, 2, nullptr, &indicator), -1);
  EXPECT_EQ(record.next(), "");
  // The whole forms run.
  EXPECT_EQ(put_data_double(link, 5, 1.5, 0), rec::result(119, 0, false));
  EXPECT_EQ(record.next(), "put_data_double#0|h:5|r1:1:3ff8000000000000,|i:0");
  float value = 0;
  EXPECT_EQ(get_data_float(link, 5, 1, 7, &value, &indicator), rec::result(109, 0, false));
  // The real is argument 3 and this is call 0, so the answer is value 0 + 3 of the series.
  EXPECT_EQ(bits(value), bits(rec::real<float>(3)));
  EXPECT_EQ(record.next(), "get_data_float#0|h:5|i:1|i:7|or1:1:0000000000000000,|o:0");
  close_client(link);
}

// A double outside the float range that reaches a float procedure narrows
// as IEEE rounding does: the language leaves that conversion undefined, and a
// peer can send any text.
TEST_F(AllProcedures, DoublesOutsideTheFloatRangeNarrowAsRoundingDoes) {
  start_server();
  RPCHandle* link = connect(port_);
  ASSERT_NE(link, nullptr);
  Record record(dir_.file(rec::kRecordFile));
  ASSERT_EQ(authenticate(link, "recorder", "pw"), 0);
  // Takes authenticate's line away, so that the next one read belongs to the first case.
  record.next();
  // Floats just below 2^128 are 2^104 apart, so half a step is 2^103. FLT_MAX plus a quarter step
  // rounds back to FLT_MAX; plus exactly half it is a tie, which goes to the even neighbour 2^128
  // and so to infinity.
  const double half_ulp = std::ldexp(1.0, 103);  // of the largest float
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    double sent;
    float got;
  } cases[] = {{DBL_MAX, inf},
               {-1e300, -inf},
               {static_cast<double>(FLT_MAX) + half_ulp / 2, FLT_MAX},
               {-static_cast<double>(FLT_MAX) - half_ulp / 2, -FLT_MAX},
               {static_cast<double>(FLT_MAX) + half_ulp, inf},
               {static_cast<double>(FLT_MAX), FLT_MAX}};
  int call = 0;
  for (const auto& c : cases) {
    char slot[VAB_REAL_SLOT];
    // The slot is written by hand from the double, because the stub put_data_float() takes a float
    // and the narrowing would then happen on the client's side.
    vab_write_real_slots(&c.sent, 1, slot);
    RPCArg real{};
    real.size = sizeof slot;
    real.value = reinterpret_cast<intptr_t>(slot);
    int16_t result = 7;
    ASSERT_EQ(RPCExec(link, "put_data_float", 5u, &real, 0, &result), 0);
    EXPECT_EQ(record.next(), "put_data_float#" + std::to_string(call++) + "|h:5|r1:" +
                                 rec::reals_text(&c.got, 1) + "|i:0")
        << c.sent;
  }
  close_client(link);
}

}  // namespace
}  // namespace tw::bridge::server::testing
