// The event loop's map from object address to item: random inserts and removals compared with
// std::set, with the tree's balance and ordering checked after every change. Plain code, run on
// the host thread (no board needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <kova/core/event_loop_tree.h>

namespace {

// Height of the subtree; fails the test when a stored height or the balance is wrong.
int check_subtree(const KovaEventLoopTreeNode* node, std::vector<uintptr_t>& keys) {
    if (!node)
        return 0;
    int left = check_subtree(node->left, keys);
    keys.push_back((uintptr_t)node->key);
    int right = check_subtree(node->right, keys);
    EXPECT_LE(std::abs(left - right), 1);
    int height = 1 + std::max(left, right);
    EXPECT_EQ(node->height, height);
    return height;
}

void check_tree(const KovaEventLoopTreeNode* root, const std::set<uintptr_t>& expected) {
    std::vector<uintptr_t> keys;
    check_subtree(root, keys);
    ASSERT_EQ(keys, std::vector<uintptr_t>(expected.begin(), expected.end()));
}

TEST(EventLoopTree, MatchesAnOrderedSetThroughRandomChanges) {
    constexpr size_t kNodes = 256;
    std::vector<KovaEventLoopTreeNode> nodes(kNodes);
    std::vector<bool> in_tree(kNodes, false);
    std::set<uintptr_t> expected;
    KovaEventLoopTreeNode* root = nullptr;
    std::mt19937 random(7);
    // Keys spread like object addresses, in an order unrelated to the node index.
    auto key_of = [](size_t i) {
        return (uintptr_t)(0x20000000u + ((i * 2654435761u) % 65521u) * 8u);
    };

    for (int step = 0; step < 4000; step++) {
        size_t i = random() % kNodes;
        const void* key = (const void*)key_of(i);
        if (in_tree[i]) {
            ASSERT_EQ(kova_event_loop_tree_find(root, key), &nodes[i]);
            ASSERT_EQ(kova_event_loop_tree_remove(&root, key), &nodes[i]);
            EXPECT_EQ(kova_event_loop_tree_find(root, key), nullptr);
            expected.erase(key_of(i));
        } else {
            ASSERT_EQ(kova_event_loop_tree_find(root, key), nullptr);
            ASSERT_TRUE(kova_event_loop_tree_insert(&root, &nodes[i], key));
            expected.insert(key_of(i));
        }
        in_tree[i] = !in_tree[i];
        check_tree(root, expected);
    }
}

TEST(EventLoopTree, DuplicateKeysAndMissingKeysChangeNothing) {
    KovaEventLoopTreeNode a = {}, b = {}, c = {};
    KovaEventLoopTreeNode* root = nullptr;
    int objects[3] = {};
    ASSERT_TRUE(kova_event_loop_tree_insert(&root, &a, &objects[0]));
    ASSERT_TRUE(kova_event_loop_tree_insert(&root, &b, &objects[1]));
    EXPECT_FALSE(kova_event_loop_tree_insert(&root, &c, &objects[0]));
    EXPECT_EQ(kova_event_loop_tree_find(root, &objects[0]), &a);
    EXPECT_EQ(kova_event_loop_tree_remove(&root, &objects[2]), nullptr);
    check_tree(root, {(uintptr_t)&objects[0], (uintptr_t)&objects[1]});
}

} // namespace
