// The base64 codec of Basic credentials (RFC 2045 alphabet).
#ifndef TW_WEBADMIN_BASE64_H
#define TW_WEBADMIN_BASE64_H

#include <stddef.h>

namespace webadmin {

// Room for the decoding of the leading run of alphabet characters, with its
// terminator: ((n + 3) / 4) * 3 + 1.
size_t base64decode_len(const char* text);
// Decodes that run into out (which holds base64decode_len bytes) and
// terminates it; returns the number of bytes decoded.
size_t base64decode(char* out, const char* text);
// Room for the encoding of count bytes with its terminator.
size_t base64encode_len(size_t count);
// Encodes, filling the last group with '=', and terminates; returns the
// length of the text.
size_t base64encode(char* out, const unsigned char* data, size_t count);

}  // namespace webadmin

#endif
