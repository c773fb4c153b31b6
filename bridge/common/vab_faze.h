// The keyless credential scrambler of the bridge, and hexadecimal texts.
//
// This is an obfuscation, not encryption: anyone who reads the wire can
// restore the text. The bridge is to be used on loopback or through a tunnel
// (ssh, stunnel) where the network is not trusted.
#ifndef TW_BRIDGE_COMMON_VAB_FAZE_H
#define TW_BRIDGE_COMMON_VAB_FAZE_H

#include <stddef.h>
#include <stdint.h>

// faze modes.
#define VAB_FAZE_RESTORE 0
#define VAB_FAZE_SCRAMBLE 1
#define VAB_FAZE2_RESTORE 2
#define VAB_FAZE2_SCRAMBLE 3

#ifdef __cplusplus
extern "C" {
#endif

// Scrambles (modes 1, 3) or restores (modes 0, 2) the NUL-ended text in
// place in a buffer of size bytes. Scrambling needs twice the text's length
// plus one; restoring never reads past size and always leaves a NUL-ended
// text. 0, or -1 (text unchanged) for a bad mode, a text without a NUL
// inside size, or too little room.
int32_t faze(char* text, size_t size, int32_t mode);
// The second variant: scramble 1, restore 0.
int32_t faze2(char* text, size_t size, int32_t scramble);

// 2n upper-case hexadecimal digits and a NUL; -1 when they do not fit.
int32_t string_asc_to_hex(const unsigned char* bytes, int32_t n, char* text, size_t size);
// Pairs of upper-case hexadecimal digits back into bytes, up to the first
// pair that is not one and at most size - 1 bytes, then a NUL; the number
// of bytes, or -1 without room for the NUL.
int32_t string_hex_to_asc(const char* text, unsigned char* bytes, size_t size);

#ifdef __cplusplus
}
#endif

#endif
