// The client's call stubs: one per procedure of the bridge's set, named as
// the procedure and made from the one list of bridge/common/vab_procs.h, so
// that a stub cannot disagree with the server's table on an argument.
//
// A stub takes the connection's RPC link, then per argument (the session's
// own RPC handle excepted):
//   handle: uint32_t      int16/uint16: int16_t/uint16_t      int32: int32_t
//   bytes, int16[], int32[] in: the length in bytes (-3: a NUL-ended text) and
//     the data (NULL: sent as length 0)
//   authenticate's user name and scrambled password: NUL-ended texts alone,
//     sent with their NUL
//   out bytes, int16[], int32[]: the address of the capacity in bytes, which
//     gets the received length, and the buffer (NULL: no room)
//   out handle/int16/int32: where the value goes (NULL: dropped)
//   wvarray in or out: the element count and the elements
//   reals in: the count and the values; reals out: the address of the count
//     (room on entry, values received on return) and room for the values;
//     doubles, or floats for the float procedures
//   one real in (put_data_float, put_data_double): the value; one real out
//     (get_data_float, get_data_double): where it goes
//   the fixed-size parts of a date, time, timestamp or interval: a pointer
//     alone (int16: 4 month-day or code-sign, 6 hour-minute-second, 10 month
//     to second bytes; int32: 20 bytes, the interval's five fields); NULL
//     sends none, which the server refuses; so is the SQLSTATE of
//     sql_get_diag_rec (6 bytes) and the tables of sql_get_functions_all
//     (100 int16) and sql_get_functions_odbc3_all (250)
// and returns the procedure's result, or -1 when the exchange failed (then
// nothing is written back but scalars stored before the failure). A reply
// block for an argument given no room counts as a failed exchange.
#ifndef TW_BRIDGE_CLIENT_VABC_STUBS_H
#define TW_BRIDGE_CLIENT_VABC_STUBS_H

#include <stdint.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/common/vab_procs.h"

namespace vab_client {

using vab_kind::Kind;

template <Kind K> struct Param;
#define VABC_PARAM(kind, ...) \
  template <> struct Param<vab_kind::kind> { using type = std::tuple<__VA_ARGS__>; };
VABC_PARAM(H, uint32_t)
VABC_PARAM(I16, int16_t)
VABC_PARAM(U16, uint16_t)
VABC_PARAM(I32, int32_t)
VABC_PARAM(B, int32_t, const void*)
VABC_PARAM(A16, int32_t, const int16_t*)
VABC_PARAM(A32, int32_t, const int32_t*)
VABC_PARAM(TX, const char*)
VABC_PARAM(R, int32_t, const double*)
VABC_PARAM(RF, int32_t, const float*)
VABC_PARAM(R1, double)
VABC_PARAM(R1F, float)
VABC_PARAM(WV, int32_t, RPCWVElement*)
VABC_PARAM(OH, uint32_t*)
VABC_PARAM(OI16, int16_t*)
VABC_PARAM(OI32, int32_t*)
VABC_PARAM(OB, int32_t*, void*)
VABC_PARAM(OA16, int32_t*, int16_t*)
VABC_PARAM(OA32, int32_t*, int32_t*)
VABC_PARAM(OR, int32_t*, double*)
VABC_PARAM(ORF, int32_t*, float*)
VABC_PARAM(OR1, double*)
VABC_PARAM(OR1F, float*)
VABC_PARAM(OWV, int32_t, RPCWVElement*)
VABC_PARAM(T4, const int16_t*)
VABC_PARAM(T6, const int16_t*)
VABC_PARAM(T10, const int16_t*)
VABC_PARAM(F20, const int32_t*)
VABC_PARAM(OT4, int16_t*)
VABC_PARAM(OT6, int16_t*)
VABC_PARAM(OT10, int16_t*)
VABC_PARAM(OF20, int32_t*)
VABC_PARAM(OSTATE, char*)
VABC_PARAM(OFN100, int16_t*)
VABC_PARAM(OFN250, int16_t*)
#undef VABC_PARAM

template <Kind K> struct Result;
template <> struct Result<vab_kind::R16> { using type = int16_t; };
template <> struct Result<vab_kind::R32> { using type = int32_t; };

template <Kind K> constexpr size_t width = std::tuple_size_v<typename Param<K>::type>;

// One argument of a call: what RPCExec takes for it and what comes back.
template <Kind K> class Arg {
  using Real = std::conditional_t<vab_kind::is_float(K), float, double>;
  static constexpr bool kReals = K == vab_kind::R || K == vab_kind::RF;
  static constexpr bool kOutReals = K == vab_kind::OR || K == vab_kind::ORF;
  static constexpr bool kOneReal = K == vab_kind::R1 || K == vab_kind::R1F;
  static constexpr bool kOutOneReal = K == vab_kind::OR1 || K == vab_kind::OR1F;
  static constexpr bool kOutBlock = K == vab_kind::OB || K == vab_kind::OA16 || K == vab_kind::OA32;

 public:
  template <class Tuple> explicit Arg(const Tuple& p) {
    using vab_kind::B, vab_kind::A16, vab_kind::A32, vab_kind::WV, vab_kind::OWV, vab_kind::TX;
    if constexpr (vab_kind::fixed_size(K) > 0) {
      // A fixed-size part: its pointer alone, its size fixed.
      record_.size = std::get<0>(p) != nullptr ? vab_kind::fixed_size(K) : 0;
      record_.value = reinterpret_cast<intptr_t>(std::get<0>(p));
    } else if constexpr (K == TX) {
      record_.size = RPC_NTS;
      record_.value = reinterpret_cast<intptr_t>(std::get<0>(p));
    } else if constexpr (kOneReal) {
      const Real value = std::get<0>(p);
      slots_.assign(VAB_REAL_SLOT, '\0');
      vab_write_real_slots(&value, 1, slots_.data());
      record_.size = VAB_REAL_SLOT;
      record_.value = reinterpret_cast<intptr_t>(slots_.data());
    } else if constexpr (kOutOneReal) {
      value_ = std::get<0>(p);
      slots_.assign(VAB_REAL_SLOT, '\0');
      record_.size = VAB_REAL_SLOT;
      record_.value = reinterpret_cast<intptr_t>(slots_.data());
    } else if constexpr (width<K> == 1) {
      scalar_ = std::get<0>(p);
    } else if constexpr (kReals) {
      const int32_t n = std::get<0>(p) > 0 && std::get<1>(p) != nullptr ? std::get<0>(p) : 0;
      slots_.assign(static_cast<size_t>(n) * VAB_REAL_SLOT, '\0');
      vab_write_real_slots(std::get<1>(p), n, slots_.data());
      record_.size = n * VAB_REAL_SLOT;
      record_.value = reinterpret_cast<intptr_t>(n > 0 ? slots_.data() : nullptr);
    } else if constexpr (kOutReals) {
      count_ = std::get<0>(p);
      values_ = std::get<1>(p);
      const int32_t n = count_ != nullptr && *count_ > 0 && values_ != nullptr ? *count_ : 0;
      slots_.assign(static_cast<size_t>(n) * VAB_REAL_SLOT, '\0');
      record_.size = n * VAB_REAL_SLOT;
      record_.value = reinterpret_cast<intptr_t>(n > 0 ? slots_.data() : nullptr);
    } else if constexpr (kOutBlock) {
      capacity_ = std::get<0>(p);
      void* buffer = std::get<1>(p);
      // No buffer, no room: nothing is ever placed beyond what was given.
      record_.size = capacity_ != nullptr && buffer != nullptr && *capacity_ > 0 ? *capacity_ : 0;
      record_.value = reinterpret_cast<intptr_t>(record_.size > 0 ? buffer : nullptr);
    } else if constexpr (K == WV || K == OWV) {
      record_.size = std::get<0>(p);
      record_.value = reinterpret_cast<intptr_t>(std::get<1>(p));
    } else {
      static_assert(K == B || K == A16 || K == A32);
      // No data travels as length 0 (the RPC library refuses a length
      // without data).
      record_.value = reinterpret_cast<intptr_t>(std::get<1>(p));
      record_.size = record_.value != 0 ? std::get<0>(p) : 0;
    }
    sent_ = record_.value;
  }
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;
  ~Arg() {
    // A block the RPC library allocated because the server sent bytes where
    // no room was given.
    if (record_.value != sent_) std::free(reinterpret_cast<void*>(record_.value));
  }

  auto exec_arg() {
    if constexpr (width<K> == 1 && vab_kind::fixed_size(K) == 0 && K != vab_kind::TX &&
                  !kOneReal && !kOutOneReal) {
      return scalar_;
    } else {
      return &record_;
    }
  }

  // False when the reply put a block anywhere but the room this argument gave.
  bool accepted() const { return record_.value == sent_; }

  void finish() {
    if constexpr (kOutBlock) {
      if (capacity_ != nullptr) *capacity_ = record_.size;
    } else if constexpr (kOutReals) {
      if (count_ == nullptr) return;
      const int32_t room = static_cast<int32_t>(slots_.size() / VAB_REAL_SLOT);
      int32_t n = record_.size > 0 ? record_.size / VAB_REAL_SLOT : 0;
      if (n > room) n = room;
      for (int32_t i = 0; i < n; ++i) {
        values_[i] = vab_read_real_slot<Real>(slots_.data() + i * VAB_REAL_SLOT);
      }
      *count_ = n;
    } else if constexpr (kOutOneReal) {
      if (value_ != nullptr && record_.size >= VAB_REAL_SLOT) {
        *value_ = vab_read_real_slot<Real>(slots_.data());
      }
    }
  }

 private:
  std::tuple_element_t<0, typename Param<K>::type> scalar_{};
  RPCArg record_{};
  intptr_t sent_ = 0;
  std::vector<char> slots_;
  int32_t* capacity_ = nullptr;
  int32_t* count_ = nullptr;
  Real* values_ = nullptr;
  Real* value_ = nullptr;
};

// The offset of each argument's first parameter among the stub's parameters.
template <Kind... K> constexpr std::array<size_t, sizeof...(K) + 1> offsets() {
  std::array<size_t, sizeof...(K) + 1> at{};
  size_t i = 0;
  ((at[i + 1] = at[i] + width<K>, ++i), ...);
  return at;
}

template <size_t At, size_t N, class Tuple, size_t... I>
auto slice(const Tuple& t, std::index_sequence<I...>) {
  return std::forward_as_tuple(std::get<At + I>(t)...);
}

template <Kind Res, class Kinds, class Params> struct Stub;
template <Kind Res, Kind... K, class... P>
struct Stub<Res, std::integer_sequence<Kind, K...>, std::tuple<P...>> {
  using result_type = typename Result<Res>::type;
  template <const char* Name> static int call(RPCHandle* link, P... p) {
    if (link == nullptr) return -1;
    const auto all = std::forward_as_tuple(p...);
    return run(Name, link, all, std::index_sequence_for<Arg<K>...>{});
  }
  template <class Tuple, size_t... I>
  static int run(const char* name, RPCHandle* link, const Tuple& all, std::index_sequence<I...>) {
    constexpr auto at = offsets<K...>();
    std::tuple<Arg<K>...> args(
        slice<at[I], width<K>>(all, std::make_index_sequence<width<K>>{})...);
    result_type result = 0;
    const int32_t failed = std::apply(
        [&](auto&... a) { return RPCExec(link, name, a.exec_arg()..., &result); }, args);
    if (failed != 0) return -1;
    if (!std::apply([](const auto&... a) { return (a.accepted() && ...); }, args)) return -1;
    std::apply([](auto&... a) { (a.finish(), ...); }, args);
    return result;
  }
};

template <Kind Res, Kind... K> struct StubOf {
  using type = Stub<Res, std::integer_sequence<Kind, K...>,
                    decltype(std::tuple_cat(std::declval<typename Param<K>::type>()...))>;
};

// The session's own RPC handle is never passed by the client.
template <Kind Res, Kind... K> struct StubOf<Res, vab_kind::RPC, K...> : StubOf<Res, K...> {};

}  // namespace vab_client

namespace vab_stub_names {
#define VABC_NAME(pos, name, res, ...) inline constexpr char name[] = #name;
VAB_PROCEDURES(VABC_NAME)
#undef VABC_NAME
}  // namespace vab_stub_names

// The stubs, e.g. sql_fetch(link, statement), server_get_info(link, id, &capacity, buffer).
namespace vab_stub_kinds {
using namespace vab_kind;
#define VABC_STUB(pos, name, res, ...) \
  using name = vab_client::StubOf<res, __VA_ARGS__>::type;
VAB_PROCEDURES(VABC_STUB)
#undef VABC_STUB
}  // namespace vab_stub_kinds

#define VABC_STUB(pos, name, res, ...) \
  inline constexpr auto name = &vab_stub_kinds::name::call<vab_stub_names::name>;
VAB_PROCEDURES(VABC_STUB)
#undef VABC_STUB

#endif
