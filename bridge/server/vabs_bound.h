// The buffers the server binds to the driver in the application's place: a
// data buffer, an octet-length array and perhaps a separate indicator array
// per descriptor record, all column-wise over the record's rows allocated.
//
// Every size is reckoned in size_t with overflow checks. One buffer holds at
// most 16 MiB and the session's bound buffers together at most the setting
// BoundBufferLimit (MiB, 256 by default); beyond that an allocation fails and
// the procedure answers "HY001". Buffers that go through these functions are
// freed through them too, so the session's total stays true.
#ifndef TW_BRIDGE_SERVER_VABS_BOUND_H
#define TW_BRIDGE_SERVER_VABS_BOUND_H

#include <stddef.h>
#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "bridge/server/vabs_handles.h"

inline constexpr size_t kVabsBufferLimit = size_t{16} << 20;

// The bytes of rows elements, false when the product overflows or passes
// one buffer's limit.
bool vabs_buffer_bytes(size_t element, SQLULEN rows, size_t* bytes);
// A zeroed buffer of the bytes (at least one), counted against the session's
// limit; NULL when it would pass a limit or memory ran out.
void* vabs_buffer_alloc(size_t bytes);
// The buffer grown to the bytes, its contents kept and the new part zeroed;
// NULL (the old buffer untouched) on failure.
void* vabs_buffer_grow(void* buffer, size_t old_bytes, size_t bytes);
void vabs_buffer_free(void* buffer);
// The bytes a buffer of these functions can hold (0 for none): at least the
// bytes it was made for.
size_t vabs_buffer_size(const void* buffer);
// The bytes the session's bound buffers hold now.
size_t vabs_buffer_total();

// The record's data buffer, octet-length array and separate indicator array
// freed and cleared.
void vabs_free_record_buffers(vabs_desc_rec* r);
// The rows a record of the descriptor is sized for: an ARD's larger of its
// array and rowset sizes, another's array size; never below 1.
SQLULEN vabs_descriptor_rows(const vabs_desc* desc, bool columns);
// The C type that sizes the record's element: its concise type, or for
// SQL_C_DEFAULT the type resolved when it was bound.
SQLSMALLINT vabs_element_type(const vabs_desc_rec* r);
// The element length of the record's data buffer; -1 when it cannot be told.
int32_t vabs_element_length(SQLSMALLINT c_type, SQLLEN octet_length);
// The element length of a parameter's data buffer: character and binary
// types bound with no length take the larger of the column size and the
// connection's default parameter size. -1 when it cannot be told.
int32_t vabs_parameter_element(const connection_t* dbc, const vabs_desc_rec& apd, SQLULEN column_size);

#endif
