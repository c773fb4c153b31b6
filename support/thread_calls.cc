// Thread, semaphore and lock calls of asynchronous execution. The system runs
// one thread per process and never executes asynchronously, so they do nothing.
#include "support/tw_statement_poll.h"

extern "C" {

int32_t odbc_thread_init(int32_t) { return 0; }
int32_t thread_term(int32_t) { return 0; }
int32_t odbc_thread_create(void**, void (*)(void*), void*) { return 0; }
int32_t thread_cleanup(void*) { return 0; }
int32_t thread_wait_on_semaphore(void*, int32_t) { return 0; }
int32_t thread_clear_semaphore(void*) { return 0; }
int32_t thread_close_semaphore(void*) { return 0; }
void mutex_entry(void) {}
void mutex_exit(void) {}
int32_t can_connect_async(engine_connection*) { return 0; }
int32_t can_statement_async(engine_statement*) { return 0; }

}  // extern "C"
