// Polls of long-running statement work, and the thread and lock calls of
// asynchronous execution. The whole system runs one thread per process, so
// asynchronous execution is never available and the thread calls do nothing.
#ifndef TW_SUPPORT_TW_STATEMENT_POLL_H
#define TW_SUPPORT_TW_STATEMENT_POLL_H

#include <stdint.h>

#include "support/tw_export.h"
#include "tw/engine_handles.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called between units of work. An executing statement (state 2 or 3) whose
// deadline has passed fails with "HYT00"; otherwise a pending cancel is
// cleared and fails with "HY008". -1 with the return code set and the record
// posted, else 0.
TW_SUPPORT_API int32_t check_timeout(engine_statement* statement);

TW_SUPPORT_API int32_t odbc_thread_init(int32_t flag);
TW_SUPPORT_API int32_t thread_term(int32_t flag);
TW_SUPPORT_API int32_t odbc_thread_create(void** thread, void (*function)(void*), void* argument);
TW_SUPPORT_API int32_t thread_cleanup(void* thread);
TW_SUPPORT_API int32_t thread_wait_on_semaphore(void* semaphore, int32_t milliseconds);
TW_SUPPORT_API int32_t thread_clear_semaphore(void* semaphore);
TW_SUPPORT_API int32_t thread_close_semaphore(void* semaphore);
TW_SUPPORT_API void mutex_entry(void);
TW_SUPPORT_API void mutex_exit(void);
// Both 0: asynchronous execution is not available.
TW_SUPPORT_API int32_t can_connect_async(engine_connection* connection);
TW_SUPPORT_API int32_t can_statement_async(engine_statement* statement);

#ifdef __cplusplus
}
#endif

#endif
