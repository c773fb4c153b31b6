// An owning pointer to a settings registry for tests.
#pragma once

#include <memory>

#include "support/tw_registry.h"

struct RegistryDeleter {
  void operator()(registry* r) const { close_registry(r); }
};
using RegistryPtr = std::unique_ptr<registry, RegistryDeleter>;
