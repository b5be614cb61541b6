// The AVL tree on its own: random inserts and removals against std::set,
// with the order, the balance bytes and the heights checked after every step.

#include <gtest/gtest.h>

#include "q7/re/util/avl_tree.h"

#include <random>
#include <set>
#include <vector>

namespace {

struct Item : cxx::Avl_tree_node
{
  int key = 0;
};

struct Item_key
{
  using Key_type = int;
  static int const &key_of(Item const *i) { return i->key; }
};

using Tree = cxx::Avl_tree<Item, Item_key>;

// The subtree's height; fails the test when a balance byte is wrong, a
// subtree is out of balance, or keys are out of order. Keys go to out.
int audit(cxx::Avl_tree_node const *n, std::vector<int> &out)
{
  if (!n)
    return 0;
  int const l = audit(n->child(0), out);
  out.push_back(static_cast<Item const *>(n)->key);
  int const r = audit(n->child(1), out);
  cxx::Avl_tree_node::Balance const want = l == r ? cxx::Avl_tree_node::Equal
                                           : l > r ? cxx::Avl_tree_node::Left_higher
                                                   : cxx::Avl_tree_node::Right_higher;
  EXPECT_EQ(n->balance(), want) << "at key " << static_cast<Item const *>(n)->key;
  EXPECT_LE(std::abs(l - r), 1);
  return 1 + std::max(l, r);
}

void expect_same(Tree const &t, std::set<int> const &model)
{
  std::vector<int> keys;
  audit(t.root(), keys);
  ASSERT_EQ(keys, std::vector<int>(model.begin(), model.end()));
}

TEST(Avl_tree, random_inserts_and_removals_keep_order_and_balance)
{
  std::vector<Item> items(512);
  for (unsigned i = 0; i < items.size(); ++i)
    items[i].key = int(i);
  for (unsigned seed : { 1u, 2u, 3u })
    {
      Tree t;
      std::set<int> model;
      std::mt19937 rng(seed);
      for (unsigned step = 0; step < 3000; ++step)
        {
          int const k = int(rng() % items.size());
          if (rng() % 3 && !model.count(k))
            {
              Tree::Insert_result r = t.insert(&items[k]);
              ASSERT_TRUE(r.inserted);
              model.insert(k);
            }
          else
            {
              Item *removed = t.remove(k);
              ASSERT_EQ(removed, model.erase(k) ? &items[k] : nullptr);
            }
          expect_same(t, model);
          if (::testing::Test::HasFailure())
            return;
        }
    }
}

TEST(Avl_tree, ascending_and_descending_insertion_stays_logarithmic)
{
  std::vector<Item> items(1023);
  for (bool descending : { false, true })
    {
      Tree t;
      for (unsigned i = 0; i < items.size(); ++i)
        {
          items[i].key = int(descending ? items.size() - i : i);
          t.insert(&items[i]);
        }
      std::vector<int> keys;
      // A full tree of 1023 nodes is 10 high; AVL allows at most 14.
      EXPECT_LE(audit(t.root(), keys), 14);
      EXPECT_EQ(keys.size(), items.size());
    }
}

TEST(Avl_tree, clash_find_and_walks)
{
  Item a, b, c, d;
  a.key = 10, b.key = 20, c.key = 30, d.key = 20;
  Tree t;
  EXPECT_TRUE(t.empty());
  t.insert(&b);
  t.insert(&a);
  t.insert(&c);
  Tree::Insert_result r = t.insert(&d);
  EXPECT_FALSE(r.inserted);
  EXPECT_EQ(r.node, &b);
  EXPECT_EQ(t.find_node(30), &c);
  EXPECT_EQ(t.find_node(25), nullptr);
  EXPECT_EQ(t.remove(25), nullptr);

  std::vector<int> seen;
  Item *first = t.find_first([&seen](Item *i) { seen.push_back(i->key); return i->key > 15; });
  EXPECT_EQ(first, &b);
  EXPECT_EQ(seen, (std::vector<int>{ 10, 20 }));
  seen.clear();
  Item *last = t.find_last([&seen](Item *i) { seen.push_back(i->key); return false; });
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{ 30, 20, 10 }));

  // A removed node can go into another tree.
  EXPECT_EQ(t.remove(20), &b);
  Tree other;
  EXPECT_TRUE(other.insert(&b).inserted);
  EXPECT_EQ(other.root(), &b);
  EXPECT_EQ(b.child(0), nullptr);
}

}
