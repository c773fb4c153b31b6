// The server's side of the bridge's procedure set: the procedure table
// handed to RPCExport, one handler `__rpc_<name>` per procedure and the
// prototype of each implementation `s_<name>`, all made from the one list of
// bridge/common/vab_procs.h.
//
// An implementation receives one or two parameters per argument, in order,
// the result left out (it is the return value):
//   rpc: RPCHandle*           handle: uint32_t       int16/uint16/int32: the value
//   bytes, int16[], int32[]: the length in bytes and the buffer (NULL when none)
//   a text alone (authenticate's): the text, or NULL when the bytes are
//     missing or do not end in a NUL inside their buffer
//   reals: the count and the values (double*, or float* for the float
//     procedures: read as doubles and narrowed)
//   wvarray: the count and the elements
//   one real in: the value (double or float); one real out: where it goes
//     (starts at 0). A call without one whole slot, or room for one, answers
//     -1 unrun.
//   out handle/int16/int32: where the value goes (starts at 0)
//   out bytes, int16[], int32[]: the length word, holding the capacity (the
//     length to send; left as it is, the whole buffer goes back), and the
//     zero-filled buffer (NULL for capacity 0)
//   out reals: the count word (room on entry) and room for the values
//     (doubles or floats)
//   out wvarray: the count and the elements (zero-filled bases of their capacities)
//   the fixed-size parts of a date, time, timestamp or interval (T4 ... OF20),
//   the SQLSTATE of sql_get_diag_rec (OSTATE) and SQLGetFunctions' tables (OFN100, OFN250):
//     the buffer alone; the whole of it travels back. A call whose part is
//     not exactly that size (in) or has less room (out) answers -1 unrun.
// An implementation that is not linked in (a test server links only some)
// answers -1 through its handler.
#ifndef TW_BRIDGE_SERVER_HANDLERS_VABS_PROCS_H
#define TW_BRIDGE_SERVER_HANDLERS_VABS_PROCS_H

#include <stdint.h>

#include <tuple>
#include <utility>

#include "bridge/common/vab_procs.h"

namespace vab_server {

template <vab_kind::Kind K> struct Param;
#define VAB_PARAM(kind, ...) \
  template <> struct Param<vab_kind::kind> { using type = std::tuple<__VA_ARGS__>; };
VAB_PARAM(RPC, RPCHandle*)
VAB_PARAM(H, uint32_t)
VAB_PARAM(I16, int16_t)
VAB_PARAM(U16, uint16_t)
VAB_PARAM(I32, int32_t)
VAB_PARAM(B, int32_t, char*)
VAB_PARAM(A16, int32_t, int16_t*)
VAB_PARAM(A32, int32_t, int32_t*)
VAB_PARAM(TX, char*)
VAB_PARAM(R, int32_t, double*)
VAB_PARAM(RF, int32_t, float*)
VAB_PARAM(R1, double)
VAB_PARAM(R1F, float)
VAB_PARAM(WV, int32_t, RPCWVElement*)
VAB_PARAM(OH, uint32_t*)
VAB_PARAM(OI16, int16_t*)
VAB_PARAM(OI32, int32_t*)
VAB_PARAM(OB, int32_t*, char*)
VAB_PARAM(OA16, int32_t*, int16_t*)
VAB_PARAM(OA32, int32_t*, int32_t*)
VAB_PARAM(OR, int32_t*, double*)
VAB_PARAM(ORF, int32_t*, float*)
VAB_PARAM(OR1, double*)
VAB_PARAM(OR1F, float*)
VAB_PARAM(OWV, int32_t, RPCWVElement*)
VAB_PARAM(T4, int16_t*)
VAB_PARAM(T6, int16_t*)
VAB_PARAM(T10, int16_t*)
VAB_PARAM(F20, int32_t*)
VAB_PARAM(OT4, int16_t*)
VAB_PARAM(OT6, int16_t*)
VAB_PARAM(OT10, int16_t*)
VAB_PARAM(OF20, int32_t*)
VAB_PARAM(OSTATE, char*)
VAB_PARAM(OFN100, int16_t*)
VAB_PARAM(OFN250, int16_t*)
#undef VAB_PARAM

template <vab_kind::Kind K> struct Result;
template <> struct Result<vab_kind::R16> { using type = int16_t; };
template <> struct Result<vab_kind::R32> { using type = int32_t; };

template <class R, class Tuple> struct FunctionOf;
template <class R, class... T> struct FunctionOf<R, std::tuple<T...>> { using type = R(T...); };

template <vab_kind::Kind Res, vab_kind::Kind... K> struct Signature {
  using params = decltype(std::tuple_cat(std::declval<typename Param<K>::type>()...));
  using type = typename FunctionOf<typename Result<Res>::type, params>::type;
};

}  // namespace vab_server

// The implementations' function types, one per procedure.
namespace vab_signature {
using namespace vab_kind;
#define VAB_SIGNATURE(pos, name, res, ...) using name = vab_server::Signature<res, __VA_ARGS__>::type;
VAB_PROCEDURES(VAB_SIGNATURE)
#undef VAB_SIGNATURE
}  // namespace vab_signature

extern "C" {
// The table handed to RPCExport: the procedures in order and an all-zero end.
extern const RPCFunc __rpc_func_defs[VAB_PROCEDURE_COUNT + 1];

#define VAB_DECLARE(pos, name, res, ...) \
  void __rpc_##name(RPCArg* args);       \
  __attribute__((weak)) vab_signature::name s_##name;
VAB_PROCEDURES(VAB_DECLARE)
#undef VAB_DECLARE
}

// True once this session's one authenticate has admitted its user; until
// then only the session's own procedures reach their implementations.
bool vabs_logged_in();

#endif
