// Where the RPC library writes its trace log. The path can be set at build
// time, and tests point it into their own folder through the environment.
#ifndef TW_RPC_RPC_PATHS_H
#define TW_RPC_RPC_PATHS_H

#ifndef TW_RPC_TRACE_LOG
#define TW_RPC_TRACE_LOG "/tmp/twrpc.log"
#endif
#define TW_RPC_TRACE_LOG_ENV "TW_RPC_TRACE_LOG"

#endif
