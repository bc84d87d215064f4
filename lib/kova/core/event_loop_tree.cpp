// AVL tree over intrusive nodes. Removal relinks the successor node in place of the removed one
// (keys cannot be copied between nodes that belong to different items).
#include "event_loop_tree.h"

#include <stddef.h>

typedef KovaEventLoopTreeNode Node;

static uint8_t kova_event_loop_tree_height(const Node* node) {
    return node ? node->height : 0;
}

static void kova_event_loop_tree_update(Node* node) {
    uint8_t left = kova_event_loop_tree_height(node->left);
    uint8_t right = kova_event_loop_tree_height(node->right);
    node->height = (uint8_t)(1 + (left > right ? left : right));
}

static Node* kova_event_loop_tree_rotate_right(Node* node) {
    Node* top = node->left;
    node->left = top->right;
    top->right = node;
    kova_event_loop_tree_update(node);
    kova_event_loop_tree_update(top);
    return top;
}

static Node* kova_event_loop_tree_rotate_left(Node* node) {
    Node* top = node->right;
    node->right = top->left;
    top->left = node;
    kova_event_loop_tree_update(node);
    kova_event_loop_tree_update(top);
    return top;
}

static int kova_event_loop_tree_balance_factor(const Node* node) {
    return (int)kova_event_loop_tree_height(node->left) -
           (int)kova_event_loop_tree_height(node->right);
}

static Node* kova_event_loop_tree_balance(Node* node) {
    kova_event_loop_tree_update(node);
    int factor = kova_event_loop_tree_balance_factor(node);
    if (factor > 1) {
        if (kova_event_loop_tree_balance_factor(node->left) < 0) {
            node->left = kova_event_loop_tree_rotate_left(node->left);
        }
        return kova_event_loop_tree_rotate_right(node);
    }
    if (factor < -1) {
        if (kova_event_loop_tree_balance_factor(node->right) > 0) {
            node->right = kova_event_loop_tree_rotate_right(node->right);
        }
        return kova_event_loop_tree_rotate_left(node);
    }
    return node;
}

static Node* kova_event_loop_tree_insert_at(Node* root, Node* node, bool* inserted) {
    if (!root) {
        node->left = NULL;
        node->right = NULL;
        node->height = 1;
        *inserted = true;
        return node;
    }
    uintptr_t key = (uintptr_t)node->key;
    uintptr_t here = (uintptr_t)root->key;
    if (key < here) {
        root->left = kova_event_loop_tree_insert_at(root->left, node, inserted);
    } else if (key > here) {
        root->right = kova_event_loop_tree_insert_at(root->right, node, inserted);
    } else {
        return root;
    }
    return kova_event_loop_tree_balance(root);
}

static Node* kova_event_loop_tree_remove_min(Node* root, Node** min) {
    if (!root->left) {
        *min = root;
        return root->right;
    }
    root->left = kova_event_loop_tree_remove_min(root->left, min);
    return kova_event_loop_tree_balance(root);
}

static Node* kova_event_loop_tree_remove_at(Node* root, uintptr_t key, Node** removed) {
    if (!root)
        return NULL;
    uintptr_t here = (uintptr_t)root->key;
    if (key < here) {
        root->left = kova_event_loop_tree_remove_at(root->left, key, removed);
    } else if (key > here) {
        root->right = kova_event_loop_tree_remove_at(root->right, key, removed);
    } else {
        *removed = root;
        if (!root->right)
            return root->left;
        Node* successor = NULL;
        Node* right = kova_event_loop_tree_remove_min(root->right, &successor);
        successor->left = root->left;
        successor->right = right;
        root = successor;
    }
    return kova_event_loop_tree_balance(root);
}

Node* kova_event_loop_tree_find(Node* root, const void* key) {
    while (root && root->key != key) {
        root = (uintptr_t)key < (uintptr_t)root->key ? root->left : root->right;
    }
    return root;
}

bool kova_event_loop_tree_insert(Node** root, Node* node, const void* key) {
    bool inserted = false;
    node->key = key;
    *root = kova_event_loop_tree_insert_at(*root, node, &inserted);
    return inserted;
}

Node* kova_event_loop_tree_remove(Node** root, const void* key) {
    Node* removed = NULL;
    *root = kova_event_loop_tree_remove_at(*root, (uintptr_t)key, &removed);
    if (removed) {
        removed->left = NULL;
        removed->right = NULL;
    }
    return removed;
}
