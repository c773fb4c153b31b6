// Scrambling helpers over OpenSSL's Blowfish: 64-bit cipher feedback for the
// fake/unfake pairs, block chaining for the xx pair.
#include "sqlengine/multiplexer/scramble.h"

#include <cstring>
#include <memory>
#include <new>

// The low-level Blowfish calls are deprecated in OpenSSL 3 but stay in
// libcrypto; unlike the EVP form they need no legacy provider loaded into the
// host application's library context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

namespace {

// Shared by every deliverable that carries these helpers, so that one reads
// what another wrote.
constexpr unsigned char kFeedbackVector[8] = {0x3c, 0x91, 0xe7, 0x0a, 0x5d, 0xb2, 0x48, 0xf6};

BF_KEY make_key(const char* key) {
  if (key == nullptr) key = "";
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(std::strlen(key)),
             reinterpret_cast<const unsigned char*>(key));
  return schedule;
}

void feedback(const void* in, void* out, int32_t length, const char* key, int direction) {
  if (length <= 0) return;
  const BF_KEY schedule = make_key(key);
  unsigned char vector[8];
  std::memcpy(vector, kFeedbackVector, sizeof vector);
  int position = 0;
  BF_cfb64_encrypt(static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out),
                   length, &schedule, vector, &position, direction);
}

void chaining(const unsigned char* in, void* out, int32_t length, const char* key, int direction) {
  const BF_KEY schedule = make_key(key);
  unsigned char vector[8] = {};
  BF_cbc_encrypt(in, static_cast<unsigned char*>(out), length, &schedule, vector, direction);
}

}  // namespace

#pragma GCC diagnostic pop

extern "C" {

int32_t fake_string(const char* text, void* out, int32_t /*length*/, const char* key) {
  if (text == nullptr) return 0;
  feedback(text, out, static_cast<int32_t>(std::strlen(text)), key, BF_ENCRYPT);
  return 0;
}

int32_t unfake_string(const void* data, void* out, int32_t length, const char* key) {
  feedback(data, out, length, key, BF_DECRYPT);
  return 0;
}

int32_t fake_binary(const void* data, void* out, int32_t length, const char* key) {
  feedback(data, out, length, key, BF_ENCRYPT);
  return 0;
}

int32_t unfake_binary(const void* data, void* out, int32_t length, const char* key) {
  feedback(data, out, length, key, BF_DECRYPT);
  return 0;
}

int32_t xxfake_string(const char* text, void* out, int32_t out_size, const char* key) {
  if (text == nullptr) text = "";
  const size_t characters = std::strlen(text);
  const size_t n = (characters / 8 + 1) * 8;
  if (out_size < 0 || static_cast<size_t>(out_size) < n) return -1;
  std::memset(out, 0, n);
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[n]());
  if (!work) return -2;
  std::memcpy(work.get(), text, characters + 1);
  chaining(work.get(), out, static_cast<int32_t>(n), key, BF_ENCRYPT);
  return 0;
}

int32_t xxunfake_string(const void* data, void* out, int32_t length, const char* key) {
  if (length < 0) return -1;
  std::memset(out, 0, static_cast<size_t>(length));
  const size_t n = (static_cast<size_t>(length) + 7) / 8 * 8;
  if (n == 0) return 0;
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[n]());
  if (!work) return -1;
  std::memcpy(work.get(), data, static_cast<size_t>(length));
  chaining(work.get(), out, static_cast<int32_t>(n), key, BF_DECRYPT);
  return 0;
}

}  // extern "C"
