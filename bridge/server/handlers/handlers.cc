// The handlers: each takes its procedure's descriptors as RPCRun filled them,
// calls the implementation and puts the outputs and the result back for the
// reply. Reals are converted between their text slots and doubles here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "bridge/server/handlers/vabs_procs.h"

namespace {

using namespace vab_kind;

bool logged_in = false;
bool authenticate_tried = false;

// Positions of the session's own procedures, which run before a login.
constexpr int kAuthenticate = 0;
constexpr int kServerGetInfo = 148;
constexpr int kServerSetAttribute = 149;

int32_t clamp_length(int32_t length, int32_t capacity) {
  if (capacity <= 0 || length <= 0) return 0;
  return length < capacity ? length : capacity;
}

// The values of a reals argument: one per whole slot, narrowed for floats.
template <class Real> std::vector<Real> read_reals(const RPCArg& a) {
  const int32_t n = a.value != 0 && a.size > 0 ? a.size / VAB_REAL_SLOT : 0;
  std::vector<Real> values(static_cast<size_t>(n));
  const char* text = reinterpret_cast<const char*>(a.value);
  for (int32_t i = 0; i < n; ++i) {
    values[static_cast<size_t>(i)] = vab_read_real_slot<Real>(text + i * VAB_REAL_SLOT);
  }
  return values;
}

// A text the implementation may read: it ends inside its buffer.
char* text_of(const RPCArg& a) {
  char* text = reinterpret_cast<char*>(a.value);
  if (text == nullptr || a.size <= 0) return nullptr;
  return std::memchr(text, '\0', static_cast<size_t>(a.size)) != nullptr ? text : nullptr;
}

// One argument between its descriptor and the implementation's parameters.
template <Kind K> class Slot {
  using Real = std::conditional_t<is_float(K), float, double>;

 public:
  explicit Slot(RPCArg& a) : a_(a) {
    if constexpr (K == R || K == RF) {
      reals_ = read_reals<Real>(a);
    } else if constexpr (K == OR || K == ORF) {
      const int32_t room = a.value != 0 && a.size > 0 ? a.size / VAB_REAL_SLOT : 0;
      reals_.assign(static_cast<size_t>(room), Real{});
      length_ = room;
    } else if constexpr (K == R1 || K == R1F || K == OR1 || K == OR1F) {
      // One value in one whole slot, or room for it.
      ok_ = a.value != 0 && a.size >= VAB_REAL_SLOT;
      if (ok_ && (K == R1 || K == R1F)) {
        real_ = vab_read_real_slot<Real>(reinterpret_cast<const char*>(a.value));
      }
    } else if constexpr (K == OB || K == OA16 || K == OA32) {
      length_ = a.value != 0 && a.size > 0 ? a.size : 0;  // unchanged: all of it goes back
    } else if constexpr (fixed_size(K) > 0) {
      // The implementation reads or writes the whole part: a client that
      // sends less, or less room, is not let past the buffer.
      const bool out = (code(K) & RPC_OUT) != 0;
      ok_ = a.value != 0 && (out ? a.size >= fixed_size(K) : a.size == fixed_size(K));
    }
  }

  bool ok() const { return ok_; }

  auto params() {
    if constexpr (K == RPC) {
      return std::tuple<RPCHandle*>(reinterpret_cast<RPCHandle*>(a_.value));
    } else if constexpr (K == H) {
      return std::tuple<uint32_t>(static_cast<uint32_t>(a_.value));
    } else if constexpr (K == I16) {
      return std::tuple<int16_t>(static_cast<int16_t>(a_.value));
    } else if constexpr (K == U16) {
      return std::tuple<uint16_t>(static_cast<uint16_t>(a_.value));
    } else if constexpr (K == I32) {
      return std::tuple<int32_t>(static_cast<int32_t>(a_.value));
    } else if constexpr (K == B) {
      return std::tuple<int32_t, char*>(a_.size, reinterpret_cast<char*>(a_.value));
    } else if constexpr (K == A16) {
      return std::tuple<int32_t, int16_t*>(a_.size, reinterpret_cast<int16_t*>(a_.value));
    } else if constexpr (K == A32) {
      return std::tuple<int32_t, int32_t*>(a_.size, reinterpret_cast<int32_t*>(a_.value));
    } else if constexpr (K == TX) {
      return std::tuple<char*>(text_of(a_));
    } else if constexpr (K == R || K == RF) {
      return std::tuple<int32_t, Real*>(static_cast<int32_t>(reals_.size()),
                                        reals_.empty() ? nullptr : reals_.data());
    } else if constexpr (K == R1 || K == R1F) {
      return std::tuple<Real>(real_);
    } else if constexpr (K == OR1 || K == OR1F) {
      return std::tuple<Real*>(&real_);
    } else if constexpr (K == WV || K == OWV) {
      return std::tuple<int32_t, RPCWVElement*>(a_.size, reinterpret_cast<RPCWVElement*>(a_.value));
    } else if constexpr (K == OH) {
      return std::tuple<uint32_t*>(&handle_);
    } else if constexpr (K == OI16) {
      return std::tuple<int16_t*>(&int16_);
    } else if constexpr (K == OI32) {
      return std::tuple<int32_t*>(&int32_);
    } else if constexpr (K == OB) {
      return std::tuple<int32_t*, char*>(&length_, reinterpret_cast<char*>(a_.value));
    } else if constexpr (K == OA16) {
      return std::tuple<int32_t*, int16_t*>(&length_, reinterpret_cast<int16_t*>(a_.value));
    } else if constexpr (K == OA32) {
      return std::tuple<int32_t*, int32_t*>(&length_, reinterpret_cast<int32_t*>(a_.value));
    } else if constexpr (K == T4 || K == T6 || K == T10 || K == OT4 || K == OT6 || K == OT10) {
      return std::tuple<int16_t*>(reinterpret_cast<int16_t*>(a_.value));
    } else if constexpr (K == F20 || K == OF20) {
      return std::tuple<int32_t*>(reinterpret_cast<int32_t*>(a_.value));
    } else if constexpr (K == OFN100 || K == OFN250) {
      return std::tuple<int16_t*>(reinterpret_cast<int16_t*>(a_.value));
    } else if constexpr (K == OSTATE) {
      return std::tuple<char*>(reinterpret_cast<char*>(a_.value));
    } else {
      static_assert(K == OR || K == ORF);
      return std::tuple<int32_t*, Real*>(&length_, reals_.empty() ? nullptr : reals_.data());
    }
  }

  // Puts an output back into its descriptor; a length is never more than
  // the capacity the client gave.
  void finish() {
    if constexpr (K == OH) {
      a_.value = static_cast<intptr_t>(handle_);
    } else if constexpr (K == OI16) {
      a_.value = int16_;
    } else if constexpr (K == OI32) {
      a_.value = int32_;
    } else if constexpr (K == OB || K == OA16 || K == OA32) {
      a_.size = clamp_length(length_, a_.size);
    } else if constexpr (K == OR || K == ORF) {
      const int32_t n = clamp_length(length_, static_cast<int32_t>(reals_.size()));
      if (n > 0) vab_write_real_slots(reals_.data(), n, reinterpret_cast<char*>(a_.value));
      a_.size = n * VAB_REAL_SLOT;
    } else if constexpr (K == OR1 || K == OR1F) {
      vab_write_real_slots(&real_, 1, reinterpret_cast<char*>(a_.value));
      a_.size = VAB_REAL_SLOT;
    }
  }

 private:
  RPCArg& a_;
  std::vector<Real> reals_;
  Real real_{};
  int32_t length_ = 0;
  uint32_t handle_ = 0;
  int16_t int16_ = 0;
  int32_t int32_ = 0;
  bool ok_ = true;
};

template <class F, Kind... K, size_t... I>
auto run(F* implementation, RPCArg* args, std::index_sequence<I...>) {
  std::tuple<Slot<K>...> slots(args[I]...);
  auto params = std::apply([](auto&... s) { return std::tuple_cat(s.params()...); }, slots);
  using Result = decltype(std::apply(implementation, params));
  if (!std::apply([](const auto&... s) { return (s.ok() && ...); }, slots)) return Result{-1};
  auto result = std::apply(implementation, params);
  std::apply([](auto&... s) { (s.finish(), ...); }, slots);
  return result;
}

template <int Position, Kind Res, Kind... K, class F>
void handle(F* implementation, RPCArg* args) {
  constexpr bool session_own =
      Position == kAuthenticate || Position == kServerGetInfo || Position == kServerSetAttribute;
  RPCArg& result = args[sizeof...(K)];
  result.value = -1;
  // Nothing but the session's own procedures runs before a login, and a
  // session has one authenticate.
  if (!session_own && !logged_in) return;
  if (Position == kAuthenticate && authenticate_tried) return;
  // A server that links only some implementations (the test servers) answers
  // -1 for the others.
  if (implementation == nullptr) return;
  const auto answer = run<F, K...>(implementation, args, std::index_sequence_for<Slot<K>...>{});
  result.value = answer;
  if (Position == kAuthenticate) {
    authenticate_tried = true;
    logged_in = answer == 0;
  }
}

template <Kind Res, Kind... K>
RPCFunc record(const char* name, RPCImplementation handler) {
  RPCFunc f{};
  f.name = const_cast<char*>(name);
  f.implementation = handler;
  int i = 0;
  ((f.args[i++].flags = code(K)), ...);
  f.args[i].flags = code(Res);
  return f;
}

}  // namespace

bool vabs_logged_in() { return logged_in; }

#define VAB_HANDLER(pos, name, res, ...) \
  void __rpc_##name(RPCArg* args) { handle<pos, res, __VA_ARGS__>(&s_##name, args); }
VAB_PROCEDURES(VAB_HANDLER)
#undef VAB_HANDLER

#define VAB_RECORD(pos, name, res, ...) record<res, __VA_ARGS__>(#name, __rpc_##name),
const RPCFunc __rpc_func_defs[VAB_PROCEDURE_COUNT + 1] = {VAB_PROCEDURES(VAB_RECORD) RPCFunc{}};
#undef VAB_RECORD
