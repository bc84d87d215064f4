#pragma once
// Intrusive doubly linked lists ordered by an item value (equal values keep insertion order).
// Every kernel list (ready, delayed, waiters) is one of these; an item is in at most one list.

#include <stddef.h>
#include <stdint.h>

struct RtosList;

struct RtosListItem {
    RtosListItem* next;
    RtosListItem* prev;
    RtosList* list;
    uint64_t value;
    void* owner;
};

struct RtosList {
    RtosListItem* head;
    RtosListItem* tail;
    uint32_t count;
};

static inline void rtos_list_init(RtosList* list) {
    list->head = NULL;
    list->tail = NULL;
    list->count = 0;
}

static inline void rtos_list_item_init(RtosListItem* item, void* owner) {
    item->next = NULL;
    item->prev = NULL;
    item->list = NULL;
    item->value = 0;
    item->owner = owner;
}

static inline void rtos_list_remove(RtosListItem* item) {
    RtosList* list = item->list;
    if (!list)
        return;
    if (item->prev)
        item->prev->next = item->next;
    else
        list->head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        list->tail = item->prev;
    item->next = NULL;
    item->prev = NULL;
    item->list = NULL;
    list->count--;
}

static inline void rtos_list_push_back(RtosList* list, RtosListItem* item) {
    item->list = list;
    item->next = NULL;
    item->prev = list->tail;
    if (list->tail)
        list->tail->next = item;
    else
        list->head = item;
    list->tail = item;
    list->count++;
}

// After every item whose value is <= item->value, so equal values stay first come, first served.
static inline void rtos_list_insert_sorted(RtosList* list, RtosListItem* item) {
    RtosListItem* after = list->tail;
    while (after && after->value > item->value)
        after = after->prev;
    item->list = list;
    item->prev = after;
    item->next = after ? after->next : list->head;
    if (item->next)
        item->next->prev = item;
    else
        list->tail = item;
    if (after)
        after->next = item;
    else
        list->head = item;
    list->count++;
}
