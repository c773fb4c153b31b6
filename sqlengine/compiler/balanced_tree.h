// The balanced tree: a red-black search tree of byte-string keys, each with
// the caller's data pointer. The executor remembers the values it has seen
// with it (DISTINCT set functions, IN lists, matched rows of a FULL join).
// The tree, its nodes and its key copies are blocks of the caller's memory
// handle; nothing in it ever stops the process.
#ifndef TW_SQLENGINE_COMPILER_BALANCED_TREE_H
#define TW_SQLENGINE_COMPILER_BALANCED_TREE_H

#include <stddef.h>
#include <stdint.h>

#include "support/tw_memory.h"

// Results.
enum {
  TREE_OK = 0,
  TREE_NO_RESULT_POINTER = 1,  // TREEnew without a place for the tree
  TREE_NO_MEMORY = 2,
  TREE_NOT_FOUND = 3
};

// Colours of a node.
enum { TREE_RED = 0, TREE_BLACK = 1 };

#ifdef __cplusplus
extern "C" {
#endif

// Negative, 0 or positive; a is always the stored node's key and b the
// caller's. A negative result goes left, anything else right, so larger keys
// lie to the left.
typedef int32_t (*tree_compare_function)(int32_t length_a, const void* key_a, int32_t length_b,
                                         const void* key_b);
typedef void* (*tree_allocate_function)(size_t length);  // kept, never called
typedef void (*tree_free_function)(void* data);

typedef struct tree_node {
  struct tree_node* left;
  struct tree_node* right;
  struct tree_node* parent;  // NULL at the root
  int32_t colour;            // TREE_RED, TREE_BLACK
  void* key;                 // the node's own copy
  int32_t key_length;
  void* data;                // the caller's, not copied
} tree_node;

typedef struct balanced_tree {
  int32_t tag;                      // the caller's, never read
  tree_node* root;                  // NULL when empty
  tree_compare_function compare;    // NULL: DefaultCompare
  tree_allocate_function allocate;
  tree_free_function free_data;     // NULL: data is left alone
  tw_mem_handle* memory;            // holds the tree, its nodes and key copies
} balanced_tree;

// Absent children point at this one black leaf; a NULL child means the same.
extern tree_node tree_leaf;

// Byte by byte over the common length: two printable characters compare by
// their upper-case forms, any other pair by its signed byte difference. Keys
// of different lengths compare as length_a - length_b whatever their bytes.
int32_t DefaultCompare(int32_t length_a, const void* key_a, int32_t length_b, const void* key_b);

// TREE_OK with the new tree in *result; TREE_NO_RESULT_POINTER when result is
// NULL, TREE_NO_MEMORY when the tree cannot be allocated.
int32_t TREEnew(balanced_tree** result, int32_t tag, tree_compare_function compare,
                tree_allocate_function allocate, tree_free_function free_data,
                tw_mem_handle* memory);

// Adds a node with a copy of the key and the data pointer; a key equal to a
// stored one is added again. TREE_OK, or TREE_NO_MEMORY with the tree
// unchanged (also for a NULL tree or a negative length).
int32_t TREEinsert(balanced_tree* tree, const void* key, int32_t key_length, void* data);

// TREE_OK at the first node whose key compares equal, its data stored in
// *data when data is not NULL; TREE_NOT_FOUND otherwise.
int32_t TREElookup(balanced_tree* tree, const void* key, int32_t key_length, void** data);

// Frees every node (right subtree, then left, then the node), giving each
// node's data to the free callback first, and then the tree. TREE_OK.
int32_t TREEdelete(balanced_tree* tree);

#ifdef __cplusplus
}
#endif

#endif
