/* Scrambling helpers: Blowfish over short texts and byte strings, so that a
 * value stored by one deliverable reads back in another with the same key.
 * The result hides a value from a casual look; it is no protection. */
#ifndef TW_MULTIPLEXER_SCRAMBLE_H
#define TW_MULTIPLEXER_SCRAMBLE_H

#include <stdint.h>

#define TW_SCRAMBLE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Every key is a NUL-terminated text whose characters (without the NUL) are
 * the Blowfish key; a NULL key counts as empty. Outputs are raw cipher bytes:
 * no text encoding, no NUL added. The four feedback-mode calls produce exactly
 * as many bytes as they read and start each call from the fixed vector, so the
 * output depends only on key and input. */

/* Scrambles the characters of text (without its NUL) into out; length is not
 * used. Returns 0. */
TW_SCRAMBLE_API int32_t fake_string(const char *text, void *out, int32_t length, const char *key);
/* Unscrambles length bytes of data into length bytes of out; no NUL is
 * appended. Returns 0. */
TW_SCRAMBLE_API int32_t unfake_string(const void *data, void *out, int32_t length, const char *key);
/* Scrambles length bytes of data into out. Returns 0. */
TW_SCRAMBLE_API int32_t fake_binary(const void *data, void *out, int32_t length, const char *key);
/* The reverse of fake_binary with the same key and length. Returns 0. */
TW_SCRAMBLE_API int32_t unfake_binary(const void *data, void *out, int32_t length, const char *key);

/* Block-chaining form over the text with its NUL, padded with zero bytes to
 * n = (characters / 8 + 1) * 8 bytes, written to out. Returns 0; -1 when
 * out_size is below n (out untouched); -2 when memory is short. */
TW_SCRAMBLE_API int32_t xxfake_string(const char *text, void *out, int32_t out_size, const char *key);
/* Unscrambles length bytes of data into out, which must hold length rounded up
 * to a multiple of 8 bytes: the clear text, its NUL and the zero fill of the
 * last block. Returns 0; -1 when memory is short or length is negative. */
TW_SCRAMBLE_API int32_t xxunfake_string(const void *data, void *out, int32_t length, const char *key);

#ifdef __cplusplus
}
#endif

#endif
