// The RPC library's public interface: the records a server exports and a
// client passes, and the calls that create, connect, drive and end an RPC
// handle. Every call taking a handle returns 0 for success and 1 for failure
// with the code kept on the handle (RPCReportError), unless said otherwise.
// The wire protocol is described in rpc/README.md.
#ifndef TW_RPC_TW_RPC_H
#define TW_RPC_TW_RPC_H

#include <stdint.h>

#define TW_RPC_API __attribute__((visibility("default")))

// Kind bits and direction of an argument descriptor's flags.
#define RPC_INT16 0x0001
#define RPC_INT32 0x0002
#define RPC_MEM 0x0004
#define RPC_INT16_ARRAY 0x0008
#define RPC_INT32_ARRAY 0x0010
#define RPC_INT64 0x0020
#define RPC_PTR 0x0040  // a 32-bit handle value of the peer, handed through
#define RPC_BYTES 0x0080
#define RPC_WVARRAY 0x0100
#define RPC_HANDLE 0x0200  // the server's own RPCHandle; never sent
#define RPC_IN 0x0400
#define RPC_OUT 0x0800
#define RPC_KIND_MASK 0x03FF

// Types of a typed-vector element.
#define RPC_WV_NONE 0x0000
#define RPC_WV_INT16 0x0001
#define RPC_WV_INT32 0x0002
#define RPC_WV_MEM 0x0004
#define RPC_WV_INT16_ARRAY 0x0008
#define RPC_WV_INT32_ARRAY 0x0010
#define RPC_WV_INT64 0x0020
#define RPC_WV_PTR 0x0040
#define RPC_WV_FLOATS 0x1000
#define RPC_WV_DOUBLES 0x2000

// Length word of a memory argument meaning a NUL-ended text.
#define RPC_NTS (-3)

#define RPC_MAX_ARGS 20

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RPCHandle RPCHandle;
struct RPCFunc;

// One argument descriptor. The client passes the same shape for a memory,
// array or typed-vector argument: size = length, capacity or element count,
// value = the buffer (or the element array).
typedef struct RPCArg {
  int16_t flags;
  char* name;
  int32_t size;
  intptr_t value;   // the scalar (a 16-bit one in its low half) or the buffer
  intptr_t value2;  // high 32 bits of a 64-bit integer (value holds the low)
  intptr_t spare;
  struct RPCFunc* func;
} RPCArg;

// A procedure's implementation receives the address of its first descriptor.
typedef void (*RPCImplementation)(RPCArg* args);

// One procedure. A table handed to RPCExport ends with a record whose name is
// NULL; the descriptor list ends at the first descriptor whose flags are 0.
typedef struct RPCFunc {
  char* name;
  RPCImplementation implementation;
  RPCArg args[RPC_MAX_ARGS];
  struct RPCFunc* next;
  int16_t ordinal;
  intptr_t last_word;
} RPCFunc;

// One element of a typed vector.
typedef struct RPCWVElement {
  void* base;
  int32_t length;
  int16_t type;
} RPCWVElement;

typedef void (*RPCErrorCallback)(int32_t code, void* user_data);
typedef void (*RPCTerminateCallback)(void* user_data);

// Handle and connection (in the order a caller uses them).

// A new handle in state 0, or NULL when memory runs out.
TW_RPC_API RPCHandle* RPCAllocHandle(void);
// Frees the handle and all it owns; 2 unless the handle is in state 0.
TW_RPC_API int32_t RPCFreeHandle(RPCHandle* h);
// Mode 0 server on an open descriptor, 1 client; loads the transports for the
// first handle of the process (27 on failure). 2 unless state 0, 1 for a bad
// mode. State 1.
TW_RPC_API int32_t RPCInitialise(RPCHandle* h, int32_t mode, int32_t descriptor);
// Name and description of a loaded transport (texts owned by the library);
// 2 in state 0, 5 for an index outside the list.
TW_RPC_API int32_t RPCEnumerateTransports(RPCHandle* h, int32_t index, const char** name,
                                          const char** description);
// Chooses the transport and copies the option texts that are given; 2 unless
// state 1 or 2, 6 for a bad index, 3 when out of memory. State 2.
TW_RPC_API int32_t RPCSetTransportOpts(RPCHandle* h, int32_t index, const char* host,
                                       const char* port, const char* option3,
                                       const char* option4, const char* option5,
                                       const char* idle_timeout, const char* connect_timeout);
// count pairs (int32 identifier 1..6, const char* text) follow; other
// identifiers are skipped. 2 unless state 2.
TW_RPC_API int32_t RPCSetLowLTransportOpts(RPCHandle* h, int32_t count, ...);
// Connects the chosen transport and negotiates; 2 unless state 2, 9 when the
// connection fails (the transport's message is the error text), a negotiation
// code otherwise (README). State 4 on success, 2 after a failure.
TW_RPC_API int32_t RPCConnect(RPCHandle* h, int32_t major, int32_t minor, const char* interface_id);
// Closes the connection of a handle in state 2 to 4; state 2.
TW_RPC_API int32_t RPCDisconnect(RPCHandle* h);
// Ends a handle in state 1 or 2 (state 0), unloads the transports after the
// last handle, closes the trace log and runs the terminate callback.
TW_RPC_API int32_t RPCTerminate(RPCHandle* h);
// 1 when h is connected (state 4), else 0.
TW_RPC_API int32_t RPCIsConnected(RPCHandle* h);
// The last error code; *text gets its message (the transport's message for
// 7, 8, 9 and 999; "RPC-NOMSG, No message available" for an unknown code).
TW_RPC_API int32_t RPCReportError(RPCHandle* h, const char** text);
// The callback RPCExec calls once with the code when it fails.
TW_RPC_API int32_t RPCSetError(RPCHandle* h, RPCErrorCallback callback, void* user_data);
// The callback RPCTerminate calls; 1 for a NULL handle.
TW_RPC_API int32_t RPCRegisterTerminateFn(RPCHandle* h, RPCTerminateCallback callback,
                                          void* user_data);
// A caller's pointer kept on the handle; flags bit 1: RPCFreeHandle frees it.
TW_RPC_API int32_t RPCRegisterPrivatePtr(RPCHandle* h, void* pointer, int32_t flags);
TW_RPC_API void* RPCGetPrivatePtr(RPCHandle* h);
// Tracing letters sent to the peer at negotiation ('y' calls and values, 'c'
// calls, 'a' values); cut to 49 characters; NULL leaves them as they are.
TW_RPC_API int32_t SetTracing(RPCHandle* h, const char* letters);

// Procedures.

// Server, before RPCConnect: copies the table (in reverse order, which gives
// the ordinals); 3 when out of memory.
TW_RPC_API int32_t RPCExport(RPCHandle* h, const RPCFunc* table);
// Client: 1 when the server's procedure table holds the name, else 0.
TW_RPC_API int32_t RPCFuncExists(RPCHandle* h, const char* name);
// Client: calls a procedure by name with one argument per descriptor of the
// received table (README, "Calling"). 1 for a NULL handle without a report;
// 2 when not connected, 13 for an unknown name, 18 when a reply does not fit
// the capacity given, 3 out of memory, or a marshalling code. The error
// callback is called once on failure.
TW_RPC_API int32_t RPCExec(RPCHandle* h, const char* name, ...);
// Server: receives and runs calls until the connection ends or a call cannot
// be read (1, with the reason as the error: 7 when the client has gone, 14
// for a bad ordinal), or until a procedure asked for the end with
// RPCEndSession (0, once its reply has been sent).
TW_RPC_API int32_t RPCRun(RPCHandle* h);
// Server, inside an implementation: ends the session once this call's reply
// has been sent. 1 for a NULL handle, else 0.
TW_RPC_API int32_t RPCEndSession(RPCHandle* h);
// Ordinal of the procedure RPCRun dispatched last (-1 when none); *name gets
// its name when name is not NULL.
TW_RPC_API int32_t RPCLastRPC(RPCHandle* h, const char** name);
// The current descriptor's value word (scalars, the handle) or the descriptor
// itself (buffer kinds); advances the cursor. NULL for a NULL cursor or a
// descriptor of no known kind.
TW_RPC_API void* __RPCextractarg(RPCArg** cursor);
// Stores a result into the current descriptor and advances the cursor:
// 32-bit or pointer: value = a; 16-bit: low half = a; 64-bit: value = a (low
// 32 bits), value2 = b (high); buffer kinds: size = c, value = d, the buffer
// then belongs to the library.
TW_RPC_API void __RPCsetarg(RPCArg** cursor, intptr_t a, intptr_t b, int32_t c, void* d);

// Helpers.

// System texts sent at negotiation (uname; "undetermined" when it fails).
TW_RPC_API const char* GetSystemType(void);
TW_RPC_API const char* GetSystemInformation(void);
TW_RPC_API const char* GetProcessorType(void);
TW_RPC_API const char* GetPtrSize(void);
// Reverses 2, 4 or 8 bytes in place; other sizes are left alone.
TW_RPC_API void ByteSwap(void* bytes, int32_t n);
// Native and store forms of floating-point values (identical here).
TW_RPC_API void float_to_store(void* value);
TW_RPC_API void store_to_float(void* value);
TW_RPC_API void double_to_store(void* value);
TW_RPC_API void store_to_double(void* value);

// One negotiation parameter: its id and the function giving its value.
typedef struct rpc_param {
  int32_t id;
  const char* (*value)(RPCHandle* h);
} rpc_param;
TW_RPC_API extern const rpc_param param_list[];

// The transports' built-in defaults, read by nobody inside the library.
TW_RPC_API extern const int32_t RECEIVE_LOWWATERMARK;
TW_RPC_API extern const int32_t RECEIVE_BUFFER_SIZE;
TW_RPC_API extern const int32_t SEND_BUFFER_SIZE;
TW_RPC_API extern const int32_t RECEIVE_TIMEOUT;
TW_RPC_API extern const int32_t SEND_TIMEOUT;

#ifdef __cplusplus
}
#endif

#endif
