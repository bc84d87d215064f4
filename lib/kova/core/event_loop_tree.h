#pragma once
// Intrusive balanced search tree (AVL) keyed by address: the event loop's map from subscribed
// object to item. The node lives in the item, so inserting and removing never allocate.

#include <stdbool.h>
#include <stdint.h>

typedef struct KovaEventLoopTreeNode {
    struct KovaEventLoopTreeNode* left;
    struct KovaEventLoopTreeNode* right;
    const void* key;
    uint8_t height;
} KovaEventLoopTreeNode;

// The node with `key`, or NULL.
KovaEventLoopTreeNode* kova_event_loop_tree_find(KovaEventLoopTreeNode* root, const void* key);
// Adds `node` under `key`; returns false and changes nothing when the key is already there.
bool kova_event_loop_tree_insert(
    KovaEventLoopTreeNode** root, KovaEventLoopTreeNode* node, const void* key);
// Takes the node with `key` out of the tree and returns it, or NULL when there is none.
KovaEventLoopTreeNode* kova_event_loop_tree_remove(KovaEventLoopTreeNode** root, const void* key);
