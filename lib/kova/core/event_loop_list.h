#pragma once
// Intrusive circular doubly linked list for the event loop's waiting list, timer list and timer
// request queue. The head is a sentinel, so a node is on a list exactly when its links are set,
// and linking or unlinking never allocates.

#include <stdbool.h>
#include <stddef.h>

typedef struct KovaEventLoopListNode {
    struct KovaEventLoopListNode* prev;
    struct KovaEventLoopListNode* next;
} KovaEventLoopListNode;

// The record that holds `node` as its member `field`.
#define KOVA_EVENT_LOOP_LIST_ENTRY(node, type, field) ((type*)((char*)(node)-offsetof(type, field)))

static inline void kova_event_loop_list_init(KovaEventLoopListNode* head) {
    head->prev = head;
    head->next = head;
}

static inline bool kova_event_loop_list_is_empty(const KovaEventLoopListNode* head) {
    return head->next == head;
}

static inline bool kova_event_loop_list_is_linked(const KovaEventLoopListNode* node) {
    return node->next != NULL || node->prev != NULL;
}

// First node, or NULL when the list is empty.
static inline KovaEventLoopListNode* kova_event_loop_list_front(KovaEventLoopListNode* head) {
    return kova_event_loop_list_is_empty(head) ? NULL : head->next;
}

static inline void
kova_event_loop_list_insert_after(KovaEventLoopListNode* position, KovaEventLoopListNode* node) {
    node->prev = position;
    node->next = position->next;
    position->next->prev = node;
    position->next = node;
}

static inline void
kova_event_loop_list_push_back(KovaEventLoopListNode* head, KovaEventLoopListNode* node) {
    kova_event_loop_list_insert_after(head->prev, node);
}

static inline void kova_event_loop_list_remove(KovaEventLoopListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = NULL;
    node->next = NULL;
}
