// Implementations of all the bridge's procedures for the test that calls every
// one of them: each writes what it received into one line of the record file
// in the server's temporary folder and answers with the outputs and result of
// recording.h. They are made from the procedure list like the handlers, so
// that each has exactly the prototype the handlers call. Linked with the real
// handlers, table and session.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>

#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/tests/recording.h"

namespace {

namespace rec = tw::bridge::server::recording;
using vab_kind::Kind;

// Indexed by a procedure's position in the list. record takes the count and then adds one, so a
// first call is number 0, and that number feeds both the line and the outputs that vary by call.
int calls[VAB_PROCEDURE_COUNT];

// The descriptor is opened on first use and kept for the life of the process. Each line goes out
// in a single write; a write that fails aborts the process, while a failed open leaves fd at -1,
// so the next call tries again.
void append(const std::string& line) {
  static int fd = -1;
  if (fd < 0) {
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/" + rec::kRecordFile;
    // O_APPEND without O_TRUNC keeps lines already in the file and puts each new one after them.
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd >= 0 && write(fd, line.data(), line.size()) < 0) std::abort();
}

// Integral promotion finds a std::to_string overload for the 16-bit types, so an int16_t of -2
// prints as -2 and a uint16_t of 65534 as 65534.
template <class T>
std::string int_text(T v) {
  return std::to_string(v);
}

// Scalar elements are read through base, which must therefore point at a value; for the other
// types block_text accepts a null base.
std::string element_text(const RPCWVElement& e) {
  std::string s = std::to_string(e.type) + "/";
  switch (e.type) {
    case RPC_WV_NONE:
      return s + (e.base == nullptr ? "null" : "base");
    case RPC_WV_INT16:
      return s + int_text(*static_cast<int16_t*>(e.base));
    case RPC_WV_INT32:
      return s + int_text(*static_cast<int32_t*>(e.base));
    case RPC_WV_INT64:
      return s + int_text(*static_cast<int64_t*>(e.base));
    case RPC_WV_PTR:
      return s + int_text(*static_cast<uint32_t*>(e.base));
    default:
      return s + rec::block_text(e.base, e.length);
  }
}

// An out vector's element as it arrived: its type, capacity and buffer.
std::string room_element_text(const RPCWVElement& e) {
  // Only block types carry their capacity in length. The room of a scalar follows from its type,
  // and an RPC_WV_NONE element has none.
  const bool block = e.type != RPC_WV_NONE && e.type != RPC_WV_INT16 && e.type != RPC_WV_INT32 &&
                     e.type != RPC_WV_INT64 && e.type != RPC_WV_PTR;
  const int32_t size = block                                            ? e.length
                       : e.type == RPC_WV_INT16                         ? 2
                       : e.type == RPC_WV_INT32 || e.type == RPC_WV_PTR ? 4
                       : e.type == RPC_WV_INT64                         ? 8
                                                                        : 0;
  return std::to_string(e.type) + "/" + rec::room_text(e.base, size);
}

int32_t element_size_of(int16_t type) {
  switch (type) {
    case RPC_WV_INT16_ARRAY:
      return 2;
    case RPC_WV_INT32_ARRAY:
      return 4;
    case RPC_WV_FLOATS:
      return 4;
    case RPC_WV_DOUBLES:
      return 8;
    default:
      return 1;
  }
}

// Overwrites the element in place, so its room must be logged first. For a block, length comes in
// as the capacity and goes out as the number of bytes written.
void answer_element(RPCWVElement& e, int position, int arg, int call) {
  switch (e.type) {
    case RPC_WV_NONE:
      return;
    case RPC_WV_INT16:
      *static_cast<int16_t*>(e.base) = rec::out_int16(position, arg, call);
      return;
    case RPC_WV_INT32:
      *static_cast<int32_t*>(e.base) = rec::out_int32(position, arg, call);
      return;
    // The handle fills the high half and the int32 the low half. The cast to uint32_t stops a
    // negative low half from spreading its sign upwards: position 1, arg 0, call 0 gives
    // 0x80010000 and -1, so 0x80010000FFFFFFFF.
    case RPC_WV_INT64:
      *static_cast<int64_t*>(e.base) =
          static_cast<int64_t>(static_cast<uint64_t>(rec::out_handle(position, arg, call)) << 32 |
                               static_cast<uint32_t>(rec::out_int32(position, arg, call)));
      return;
    case RPC_WV_PTR:
      *static_cast<uint32_t*>(e.base) = rec::out_handle(position, arg, call);
      return;
    default:
      break;
  }
  // Tested before the null check and before any write, so a block of this capacity changes only
  // its type.
  if (e.length == rec::kEmptiedCapacity) {
    e.type = RPC_WV_NONE;
    return;
  }
  if (e.base == nullptr) return;
  const int32_t size = element_size_of(e.type);
  // Rounds down to whole elements: 32 bytes of room for doubles gives min(32, 10) / 8 * 8 = 8, one
  // double. Room smaller than one element gives 0, and nothing is written.
  const int32_t n = std::min(e.length, rec::kElementWant) / size * size;
  if (e.type == RPC_WV_FLOATS || e.type == RPC_WV_DOUBLES) {
    for (int32_t k = 0; k * size < n; ++k) {
      if (size == 4) {
        static_cast<float*>(e.base)[k] = rec::real<float>(call + k);
      } else {
        static_cast<double*>(e.base)[k] = rec::real<double>(call + k);
      }
    }
  } else {
    rec::fill_pattern(e.base, n, position, arg);
  }
  e.length = n;
}

// An out block, array or real array: answered with `want` items, written up
// to the room there is. A length left as it is sends the whole room; one set
// past the room is cut by the handler.
template <class Fill>
void answer_block(int32_t* length, bool has_room, int32_t want, Fill fill) {
  // The capacity has to be read before *length is overwritten. Without a buffer the length stays
  // as it came.
  const int32_t room = *length;
  if (!has_room) return;
  fill(std::min(room, want));
  // At position 0, arg 1, a byte block wants 3 + 7 = 10: with room for 32 it writes 10 and sets
  // 10, with room for exactly 10 it leaves the length alone. At position 3 it wants 9000, so it
  // writes 32 and sets 9000.
  if (room != want) *length = want;
}

// One argument: what arrived goes into the line, then its output is made.
template <Kind K, class... P>
void take(std::string& line, int position, int arg, int call, P... p) {
  using namespace vab_kind;
  // Kinds with two parameters unpack the whole pack instead and leave this unused. The const
  // applies to the pointer itself, so outputs can still be written through it.
  [[maybe_unused]] const auto first = std::get<0>(std::forward_as_tuple(p...));
  line += "|";
  if constexpr (K == RPC) {
    line += first != nullptr ? "rpc" : "rpc:null";
  } else if constexpr (K == H) {
    line += "h:" + int_text(first);
  } else if constexpr (K == I16 || K == U16 || K == I32) {
    line += "i:" + int_text(first);
  } else if constexpr (K == B || K == A16 || K == A32) {
    // The length is taken as a count of bytes for A16 and A32 too, not of elements.
    const auto [length, data] = std::make_tuple(p...);
    line += "b:" + rec::block_text(data, length);
  } else if constexpr (K == TX) {
    line += "tx:" + (first != nullptr ? std::string(first) : std::string("(null)"));
  } else if constexpr (K == R || K == RF) {
    const auto [n, values] = std::make_tuple(p...);
    line += "r:" + rec::reals_text(values, n);
  } else if constexpr (K == R1 || K == R1F) {
    line += "r1:" + rec::reals_text(&first, 1);
  } else if constexpr (K == WV) {
    const auto [n, elements] = std::make_tuple(p...);
    line += "wv:" + int_text(n) + ":";
    for (int32_t i = 0; elements != nullptr && i < n; ++i) line += element_text(elements[i]) + ";";
  } else if constexpr (K == OH || K == OI16 || K == OI32) {
    // The incoming value is logged before it is overwritten, which shows what the handler had put
    // there.
    line += "o:" + int_text(*first);
    if constexpr (K == OH) *first = rec::out_handle(position, arg, call);
    if constexpr (K == OI16) *first = rec::out_int16(position, arg, call);
    if constexpr (K == OI32) *first = rec::out_int32(position, arg, call);
  } else if constexpr (K == OB || K == OA16 || K == OA32) {
    const auto [length, data] = std::make_tuple(p...);
    // Must precede answer_block, which changes both the length and the buffer that room_text
    // examines.
    line += "ob:" + rec::room_text(data, *length);
    const int32_t size = K == OB ? 1 : K == OA16 ? 2 : 4;
    answer_block(length, data != nullptr, rec::out_want(position, arg, size),
                 [&](int32_t n) { rec::fill_pattern(data, n, position, arg); });
  } else if constexpr (K == OR || K == ORF) {
    const auto [count, values] = std::make_tuple(p...);
    // Here the count is in reals, while room_text wants bytes, hence the multiplication.
    line += "or:" + rec::room_text(values, *count * static_cast<int32_t>(sizeof *values));
    using Real = std::remove_pointer_t<decltype(values)>;
    // Asks for the whole table of eight, starting at the call number, so call 1 begins with the
    // largest finite value and wraps round to 0.1 + 0.2 at the end.
    answer_block(count, values != nullptr, rec::kReals, [&](int32_t n) {
      for (int32_t k = 0; k < n; ++k) values[k] = rec::real<Real>(call + k);
    });
  } else if constexpr (K == OR1 || K == OR1F) {
    line += "or1:" + rec::reals_text(first, 1);
    *first = rec::real<std::remove_pointer_t<decltype(first)>>(call + arg);
  } else if constexpr (K == OWV) {
    const auto [n, elements] = std::make_tuple(p...);
    line += "owv:" + int_text(n) + ":";
    for (int32_t i = 0; elements != nullptr && i < n; ++i) {
      line += room_element_text(elements[i]) + ";";
      // Multiplying by 32 gives each element an argument number of its own while a vector has at
      // most 32 elements: element 5 of argument 2 is 69, and argument 3 starts at 96.
      answer_element(elements[i], position, arg * 32 + i, call);
    }
  } else if constexpr (fixed_size(K) > 0 && (code(K) & RPC_OUT) == 0) {
    line += "t:" + rec::block_text(first, fixed_size(K));
  } else {
    // Depends on K, so it fires only when a kind that no branch above handles, and that has no
    // fixed size, is instantiated.
    static_assert(fixed_size(K) > 0);
    line += "ot:" + rec::room_text(first, fixed_size(K));
    rec::fill_pattern(first, fixed_size(K), position, arg);
  }
}

template <Kind K>
constexpr size_t width = std::tuple_size_v<typename vab_server::Param<K>::type>;

// Running sums of the widths, telling where each kind's parameters start in the flat tuple: widths
// 1, 2, 1 give 0, 1, 3, 4. The last entry is the total.
template <Kind... K>
constexpr auto offsets() {
  std::array<size_t, sizeof...(K) + 1> at{};
  size_t i = 0;
  ((at[i + 1] = at[i] + width<K>, ++i), ...);
  return at;
}

// J runs from 0 to the kind's width less one, so a kind of width 2 at offset 1 receives tuple
// items 1 and 2.
template <Kind K, size_t At, class Tuple, size_t... J>
void take_at(std::string& line, int position, int arg, int call, const Tuple& all,
             std::index_sequence<J...>) {
  take<K>(line, position, arg, call, std::get<At + J>(all)...);
}

template <int Position, Kind Res, Kind... K, class Tuple, size_t... I>
auto record(const char* name, const Tuple& all, std::index_sequence<I...>) {
  constexpr auto at = offsets<K...>();
  const int call = calls[Position]++;
  std::string line = std::string(name) + "#" + std::to_string(call);
  (take_at<K, at[I]>(line, Position, static_cast<int>(I), call, all,
                     std::make_index_sequence<width<K>>{}),
   ...);
  // Written before the result is returned, so the line precedes the reply to this call.
  append(line + "\n");
  using R = typename vab_server::Result<Res>::type;
  return static_cast<R>(rec::result(Position, call, Res == vab_kind::R32));
}

// The tuple copies the parameters, but copied pointers still lead to the handler's buffers, so
// outputs arrive there.
template <int Position, Kind Res, Kind... K, class... P>
auto recorded(const char* name, P... p) {
  return record<Position, Res, K...>(name, std::make_tuple(p...),
                                     std::make_index_sequence<sizeof...(K)>{});
}

}  // namespace

// Each implementation's parameter list spelled out from its row's kinds: a
// kind passes one or two parameters (the widths below); a width that
// disagrees with the handlers' prototype does not compile.
#define VR_CAT(a, b) VR_CAT_(a, b)
// The extra step lets arguments such as VR_COUNT(...) expand first; operands of ## are pasted
// unexpanded.
#define VR_CAT_(a, b) a##b
// The arguments push the descending numbers to the right, so the fifteenth place holds their
// count. This works for 1 to 14 kinds; a longer row needs more numbers here and more VR_EACH_
// steps.
#define VR_COUNT(...) VR_COUNT_(__VA_ARGS__, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define VR_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, n, ...) n
#define VR_EACH(m, ...) VR_CAT(VR_EACH_, VR_COUNT(__VA_ARGS__))(m, __VA_ARGS__)
// Numbers count down while the order is kept: three kinds become m(x, 3), m(y, 2), m(z, 1). They
// only have to be distinct and the same for declaring and passing.
#define VR_EACH_1(m, x) m(x, 1)
#define VR_EACH_2(m, x, ...) m(x, 2), VR_EACH_1(m, __VA_ARGS__)
#define VR_EACH_3(m, x, ...) m(x, 3), VR_EACH_2(m, __VA_ARGS__)
#define VR_EACH_4(m, x, ...) m(x, 4), VR_EACH_3(m, __VA_ARGS__)
#define VR_EACH_5(m, x, ...) m(x, 5), VR_EACH_4(m, __VA_ARGS__)
#define VR_EACH_6(m, x, ...) m(x, 6), VR_EACH_5(m, __VA_ARGS__)
#define VR_EACH_7(m, x, ...) m(x, 7), VR_EACH_6(m, __VA_ARGS__)
#define VR_EACH_8(m, x, ...) m(x, 8), VR_EACH_7(m, __VA_ARGS__)
#define VR_EACH_9(m, x, ...) m(x, 9), VR_EACH_8(m, __VA_ARGS__)
#define VR_EACH_10(m, x, ...) m(x, 10), VR_EACH_9(m, __VA_ARGS__)
#define VR_EACH_11(m, x, ...) m(x, 11), VR_EACH_10(m, __VA_ARGS__)
#define VR_EACH_12(m, x, ...) m(x, 12), VR_EACH_11(m, __VA_ARGS__)
#define VR_EACH_13(m, x, ...) m(x, 13), VR_EACH_12(m, __VA_ARGS__)
#define VR_EACH_14(m, x, ...) m(x, 14), VR_EACH_13(m, __VA_ARGS__)

// These must be plain digits, because VR_SELECT pastes them into a macro name; a constexpr width
// would not do. A new kind needs its line here.
#define VR_WIDTH_RPC 1
#define VR_WIDTH_H 1
#define VR_WIDTH_I16 1
#define VR_WIDTH_U16 1
#define VR_WIDTH_I32 1
#define VR_WIDTH_B 2
#define VR_WIDTH_TX 1
#define VR_WIDTH_A16 2
#define VR_WIDTH_A32 2
#define VR_WIDTH_R 2
#define VR_WIDTH_RF 2
#define VR_WIDTH_R1 1
#define VR_WIDTH_R1F 1
#define VR_WIDTH_WV 2
#define VR_WIDTH_OH 1
#define VR_WIDTH_OI16 1
#define VR_WIDTH_OI32 1
#define VR_WIDTH_OB 2
#define VR_WIDTH_OA16 2
#define VR_WIDTH_OA32 2
#define VR_WIDTH_OR 2
#define VR_WIDTH_ORF 2
#define VR_WIDTH_OR1 1
#define VR_WIDTH_OR1F 1
#define VR_WIDTH_OWV 2
#define VR_WIDTH_T4 1
#define VR_WIDTH_T6 1
#define VR_WIDTH_T10 1
#define VR_WIDTH_F20 1
#define VR_WIDTH_OT4 1
#define VR_WIDTH_OT6 1
#define VR_WIDTH_OT10 1
#define VR_WIDTH_OF20 1
#define VR_WIDTH_OSTATE 1
#define VR_WIDTH_OFN100 1
#define VR_WIDTH_OFN250 1

#define VR_TYPE(k, j) std::tuple_element_t<j, vab_server::Param<vab_kind::k>::type>
#define VR_DECL_1(k, n) VR_TYPE(k, 0) a##n
#define VR_DECL_2(k, n) VR_TYPE(k, 0) a##n, VR_TYPE(k, 1) b##n
#define VR_PASS_1(k, n) a##n
#define VR_PASS_2(k, n) a##n, b##n
#define VR_WIDTH(k) VR_WIDTH_##k
#define VR_SELECT(m, w) VR_SELECT_(m, w)
#define VR_SELECT_(m, w) m##w
// For a kind of width 2 numbered 3 this selects VR_DECL_2 and declares a3 and b3, the names
// VR_PASS then hands on.
#define VR_DECL(k, n) VR_SELECT(VR_DECL_, VR_WIDTH(k))(k, n)
#define VR_PASS(k, n) VR_SELECT(VR_PASS_, VR_WIDTH(k))(k, n)
// Ignores n, which it takes only to fit the m(x, n) form VR_EACH calls.
#define VR_KIND(k, n) vab_kind::k

#define VR_DEFINE(pos, name, res, ...)                                              \
  vab_server::Result<vab_kind::res>::type s_##name(VR_EACH(VR_DECL, __VA_ARGS__)) { \
    return recorded<pos, vab_kind::res, VR_EACH(VR_KIND, __VA_ARGS__)>(             \
        #name, VR_EACH(VR_PASS, __VA_ARGS__));                                      \
  }
// Defines one s_ function per row. The row's pos becomes the index into calls, so it must stay
// below VAB_PROCEDURE_COUNT.
VAB_PROCEDURES(VR_DEFINE)
#undef VR_DEFINE
