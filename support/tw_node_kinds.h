// Node kinds and the one size of each kind's record. A kind is also the slot
// of the memory handles' free cache, which hands a cached block
// out again whatever length is asked: so every allocation of a kind, at every
// place in the system, takes its size from here.
#ifndef TW_SUPPORT_TW_NODE_KINDS_H
#define TW_SUPPORT_TW_NODE_KINDS_H

#include "support/tw_diag.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"

enum {
  TW_KIND_PARSE_FIRST = 100,          // parse-tree nodes 100 to 168
  TW_KIND_QUERY_SPECIFICATION = 122,
  TW_KIND_VALUE = 154,                // Value
  TW_KIND_PARAMETER_MARKER = 155,
  TW_KIND_SHORT_VALUE = 166,          // Value with an inline 128-byte buffer
  TW_KIND_PARSE_LAST = 168,
  TW_KIND_ENVIRONMENT = ENGINE_TAG_ENVIRONMENT,
  TW_KIND_CONNECTION = ENGINE_TAG_CONNECTION,
  TW_KIND_STATEMENT = ENGINE_TAG_STATEMENT,
  TW_KIND_DESCRIPTOR = ENGINE_TAG_DESCRIPTOR,
  TW_KIND_ERROR_HEADER = 300,
  TW_KIND_ERROR_RECORD = 301,
  TW_KIND_PLAN_FIRST = 400,           // validated-plan nodes 400 to 434 (subsystem 4)
  TW_KIND_PLAN_LAST = 434
};

enum {
  TW_NODE_SIZE_VALUE = sizeof(Value),
  TW_NODE_SIZE_SHORT_VALUE = sizeof(Value) + TW_VALUE_SHORT_BUFFER,
  TW_NODE_SIZE_ENVIRONMENT = sizeof(engine_environment),
  TW_NODE_SIZE_CONNECTION = sizeof(engine_connection),
  TW_NODE_SIZE_STATEMENT = sizeof(engine_statement),
  TW_NODE_SIZE_DESCRIPTOR = sizeof(engine_descriptor),
  TW_NODE_SIZE_ERROR_HEADER = sizeof(ErrorHeader),
  TW_NODE_SIZE_ERROR_RECORD = sizeof(ErrorRecord)
};

#endif
