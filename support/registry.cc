// Making and configuring registries.
#include <cstring>
#include <new>

#include "support/tw_registry.h"

extern "C" {

const char default_config[] = TW_DEFAULT_CONFIG;

registry* open_registry(void) {
  // The braces start the registry with an empty dsn and no ini_function, so get_default reads the
  // {default} section until set_dsn is called.
  auto* reg = new (std::nothrow) registry{};
  if (reg == nullptr) return nullptr;
  safe_strcpy(reg->config, default_config, sizeof reg->config);
  return reg;
}

void close_registry(registry* reg) { delete reg; }

void set_config(registry* reg, const char* path) {
  if (reg != nullptr) safe_strcpy(reg->config, path, sizeof reg->config);
}

void set_dsn(registry* reg, const char* name) {
  if (reg != nullptr) safe_strcpy(reg->dsn, name, sizeof reg->dsn);
}

void set_ini_function(registry* reg, registry_profile_function function) {
  if (reg != nullptr) reg->ini_function = function;
}

// The text belongs to the registry: later calls may overwrite it and close_registry frees it.
const char* registry_error(const registry* reg) { return reg != nullptr ? reg->error : nullptr; }

void safe_strcpy(char* output, const char* text, int32_t length) {
  if (output == nullptr || length <= 0) return;
  if (text == nullptr) text = "";
  const std::size_t room = static_cast<std::size_t>(length) - 1;
  // Looks no further than room bytes, so a longer text is cut: length 4 turns "abcdef" into "abc".
  const std::size_t n = strnlen(text, room);
  std::memcpy(output, text, n);
  output[n] = '\0';
}

}  // extern "C"
