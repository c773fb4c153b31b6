/*
 * Stores byte-string keys with the caller's data pointers in a red-black tree whose nodes and key
 * copies come from one memory handle. TREEinsert walks down with compare_keys to an empty place,
 * links a red node there and leaves rebalance_after_insert to repair the colours by recolouring
 * and rotating. TREElookup takes its turns by the same comparison, so the compare function must
 * stay the same while the tree holds nodes. TREEnew has to come first and TREEdelete last, as the
 * tree structure itself holds the handle that frees everything else.
 */
#include "sqlengine/compiler/balanced_tree.h"

#include <cctype>
#include <cstring>

tree_node tree_leaf = {nullptr, nullptr, nullptr, TREE_BLACK, nullptr, 4, nullptr};

namespace {

// An empty tree has a null root while new nodes get the leaf as children, so every walk has to
// stop at both.
bool absent(const tree_node* node) { return node == nullptr || node == &tree_leaf; }

// Absent nodes count as black, which lets callers pass a null parent or a missing uncle.
bool is_red(const tree_node* node) { return !absent(node) && node->colour == TREE_RED; }

// Rotations never write into the leaf: its fields stay as they were made.
void rotate_left(balanced_tree* tree, tree_node* x) {
  // x->right must be a real node, because y's parent and left links are written below. The
  // rebalancing only rotates where that child is the node or parent it has just climbed from.
  tree_node* y = x->right;
  x->right = y->left;
  if (!absent(y->left)) y->left->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    tree->root = y;
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void rotate_right(balanced_tree* tree, tree_node* x) {
  tree_node* y = x->left;
  x->left = y->right;
  if (!absent(y->right)) y->right->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    tree->root = y;
  } else if (x == x->parent->right) {
    x->parent->right = y;
  } else {
    x->parent->left = y;
  }
  y->right = x;
  x->parent = y;
}

void rebalance_after_insert(balanced_tree* tree, tree_node* node) {
  // The one rule an insertion can break is that a red node has no red child. The loop ends at a
  // black parent or at the root, whose parent is null.
  while (is_red(node->parent)) {
    tree_node* parent = node->parent;
    tree_node* grandparent = parent->parent;  // a red node is never the root
    if (parent == grandparent->left) {
      tree_node* uncle = grandparent->right;
      if (is_red(uncle)) {
        parent->colour = TREE_BLACK;
        uncle->colour = TREE_BLACK;
        grandparent->colour = TREE_RED;
        // Recolouring keeps the black count of each path but may leave the grandparent red under a
        // red parent, so the check resumes two levels higher.
        node = grandparent;
        continue;
      }
      // An inner grandchild is first turned into an outer one, since a single rotation of the
      // grandparent cannot repair the inner shape.
      if (node == parent->right) {
        node = parent;
        rotate_left(tree, node);
        parent = node->parent;
      }
      parent->colour = TREE_BLACK;
      grandparent->colour = TREE_RED;
      // Inserting "1", "2", "3" gives a chain to the left, as larger keys go left. Here "2" turns
      // black, "1" turns red, and the rotation makes "2" the root with "3" on its left and "1" on
      // its right.
      rotate_right(tree, grandparent);
    } else {
      tree_node* uncle = grandparent->left;
      if (is_red(uncle)) {
        parent->colour = TREE_BLACK;
        uncle->colour = TREE_BLACK;
        grandparent->colour = TREE_RED;
        node = grandparent;
        continue;
      }
      if (node == parent->left) {
        node = parent;
        rotate_right(tree, node);
        parent = node->parent;
      }
      parent->colour = TREE_BLACK;
      grandparent->colour = TREE_RED;
      rotate_left(tree, grandparent);
    }
  }
  // Covers the first node of a tree, which arrives red, and a root reddened by recolouring.
  tree->root->colour = TREE_BLACK;
}

int32_t compare_keys(const balanced_tree* tree, const tree_node* stored, const void* key,
                     int32_t key_length) {
  tree_compare_function compare = tree->compare != nullptr ? tree->compare : DefaultCompare;
  return compare(stored->key_length, stored->key, key_length, key);
}

void delete_subtree(balanced_tree* tree, tree_node* node) {
  if (absent(node)) return;
  // The recursion goes only as deep as the tree, which the balancing keeps logarithmic in the
  // number of nodes.
  delete_subtree(tree, node->right);
  delete_subtree(tree, node->left);
  if (tree->free_data != nullptr) tree->free_data(node->data);
  tw_mem_free(tree->memory, node->key);
  tw_mem_free(tree->memory, node);
}

}  // namespace

int32_t DefaultCompare(int32_t length_a, const void* key_a, int32_t length_b, const void* key_b) {
  if (length_a != length_b) {
    // Exact for key lengths, which are never negative; a negative length
    // passed in saturates instead of overflowing.
    int64_t difference = int64_t{length_a} - length_b;
    if (difference > INT32_MAX) return INT32_MAX;
    if (difference < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(difference);
  }
  const auto* a = static_cast<const unsigned char*>(key_a);
  const auto* b = static_cast<const unsigned char*>(key_b);
  for (int32_t i = 0; i < length_a; ++i) {
    if (a[i] == b[i]) continue;
    int32_t difference;
    if (std::isprint(a[i]) && std::isprint(b[i])) {
      // "a" against "B" gives 65 - 66 = -1, and "a" against "A" gives 0, so the loop moves on to
      // the next byte.
      difference = std::toupper(a[i]) - std::toupper(b[i]);
    } else {
      difference = static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
    }
    if (difference != 0) return difference;
  }
  return 0;
}

int32_t TREEnew(balanced_tree** result, int32_t tag, tree_compare_function compare,
                tree_allocate_function allocate, tree_free_function free_data,
                tw_mem_handle* memory) {
  if (result == nullptr) return TREE_NO_RESULT_POINTER;
  auto* tree = static_cast<balanced_tree*>(tw_mem_alloc(memory, sizeof(balanced_tree)));
  if (tree == nullptr) return TREE_NO_MEMORY;
  *tree = balanced_tree{tag, nullptr, compare, allocate, free_data, memory};
  *result = tree;
  return TREE_OK;
}

int32_t TREEinsert(balanced_tree* tree, const void* key, int32_t key_length, void* data) {
  if (tree == nullptr || key_length < 0) return TREE_NO_MEMORY;
  auto* node = static_cast<tree_node*>(tw_mem_alloc(tree->memory, sizeof(tree_node)));
  if (node == nullptr) return TREE_NO_MEMORY;
  // Both blocks are obtained before any link changes, so a failure here only has to give the node
  // back.
  void* copy = tw_mem_alloc(tree->memory, static_cast<size_t>(key_length));
  if (copy == nullptr) {
    tw_mem_free(tree->memory, node);
    return TREE_NO_MEMORY;
  }
  if (key_length > 0) std::memcpy(copy, key, static_cast<size_t>(key_length));
  *node = tree_node{&tree_leaf, &tree_leaf, nullptr, TREE_RED, copy, key_length, data};

  tree_node* parent = nullptr;
  bool go_left = false;
  for (tree_node* at = tree->root; !absent(at);) {
    parent = at;
    // An equal key gives 0 and goes right, so duplicates are kept as separate nodes.
    go_left = compare_keys(tree, at, key, key_length) < 0;
    at = go_left ? at->left : at->right;
  }
  node->parent = parent;
  if (parent == nullptr) {
    tree->root = node;
  } else if (go_left) {
    parent->left = node;
  } else {
    parent->right = node;
  }
  rebalance_after_insert(tree, node);
  return TREE_OK;
}

int32_t TREElookup(balanced_tree* tree, const void* key, int32_t key_length, void** data) {
  if (tree == nullptr || key_length < 0) return TREE_NOT_FOUND;
  for (tree_node* at = tree->root; !absent(at);) {
    int32_t order = compare_keys(tree, at, key, key_length);
    if (order == 0) {
      // Among duplicates this is the one met first on the way down, which after rotations need not
      // be the oldest.
      if (data != nullptr) *data = at->data;
      return TREE_OK;
    }
    at = order < 0 ? at->left : at->right;
  }
  return TREE_NOT_FOUND;
}

int32_t TREEdelete(balanced_tree* tree) {
  if (tree == nullptr) return TREE_OK;
  delete_subtree(tree, tree->root);
  // The tree goes last because its free callback and memory handle are needed for every node.
  tw_mem_free(tree->memory, tree);
  return TREE_OK;
}
