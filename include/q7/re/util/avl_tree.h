#pragma once
// A balanced (AVL) search tree whose nodes live inside the objects it
// orders: the tree allocates nothing, so servers that take their memory
// from slabs or quotas decide where every node comes from. Keys are unique;
// two keys are the same when neither is less than the other, which lets a
// tree of ranges find a range by any range that overlaps it.

namespace cxx {

template<typename T>
struct Lt_functor
{
  bool operator()(T const &a, T const &b) const { return a < b; }
};

// The links and balance of one node. A node is in at most one tree.
class Avl_tree_node
{
public:
  // Which of the two subtrees is higher.
  enum Balance : unsigned char
  {
    Left_higher = 0,
    Right_higher = 1,
    Equal = 2,
  };

  Avl_tree_node() = default;
  Avl_tree_node(Avl_tree_node const &) = delete;
  Avl_tree_node &operator=(Avl_tree_node const &) = delete;

  Avl_tree_node *child(unsigned dir) const { return _child[dir]; }
  Balance balance() const { return _balance; }

private:
  template<typename, typename, typename> friend class Avl_tree;

  Avl_tree_node *_child[2] = { nullptr, nullptr };  // lower, then higher keys
  Balance _balance = Equal;
};

// Node derives from Avl_tree_node; Get_key::key_of(node) gives its key of
// type Get_key::Key_type, ordered by Compare.
template<typename Node, typename Get_key,
         typename Compare = Lt_functor<typename Get_key::Key_type>>
class Avl_tree
{
public:
  using Key_type = typename Get_key::Key_type;

  struct Insert_result
  {
    Node *node;      // the node inserted, or the one whose key clashed
    bool inserted;
  };

  Avl_tree() = default;
  Avl_tree(Avl_tree const &) = delete;
  Avl_tree &operator=(Avl_tree const &) = delete;

  bool empty() const { return !_root; }
  Node *root() const { return node(_root); }

  // Inserts n, unless a node with the same key is there; then the tree is
  // unchanged and that node is answered.
  Insert_result insert(Node *n)
  {
    Avl_tree_node *clash = nullptr;
    insert_at(_root, n, &clash);
    return clash ? Insert_result{ node(clash), false } : Insert_result{ n, true };
  }

  // The node with the same key as k, or null.
  Node *find_node(Key_type const &k) const
  {
    Avl_tree_node *t = _root;
    while (t)
      {
        if (_lt(k, key(t)))
          t = t->_child[0];
        else if (_lt(key(t), k))
          t = t->_child[1];
        else
          return node(t);
      }
    return nullptr;
  }

  // Takes the node with the same key as k out of the tree and answers it,
  // or null when there is none.
  Node *remove(Key_type const &k)
  {
    Avl_tree_node *removed = nullptr;
    remove_at(_root, k, &removed);
    if (removed)
      {
        removed->_child[0] = removed->_child[1] = nullptr;
        removed->_balance = Avl_tree_node::Equal;
      }
    return node(removed);
  }

  // The first node in ascending key order for which f answers true, or
  // null; f sees the nodes in that order and nothing after the one found.
  template<typename F>
  Node *find_first(F &&f) const
  {
    return visit(_root, 0, f);
  }

  // The same in descending order.
  template<typename F>
  Node *find_last(F &&f) const
  {
    return visit(_root, 1, f);
  }

private:
  static Node *node(Avl_tree_node *t) { return static_cast<Node *>(t); }
  static Key_type const &key(Avl_tree_node const *t)
  {
    return Get_key::key_of(static_cast<Node const *>(t));
  }

  // The balance as -1 (lower side higher), 0 or +1 (higher side higher),
  // and dir as that sign.
  static int factor(Avl_tree_node const *t)
  {
    return t->_balance == Avl_tree_node::Equal ? 0
           : t->_balance == Avl_tree_node::Right_higher ? 1 : -1;
  }
  static void set_factor(Avl_tree_node *t, int f)
  {
    t->_balance = !f ? Avl_tree_node::Equal
                  : f > 0 ? Avl_tree_node::Right_higher : Avl_tree_node::Left_higher;
  }
  static int sign(unsigned dir) { return dir ? 1 : -1; }

  // t is two levels higher on side dir: rotates it back into balance.
  // Answers whether the subtree lost a level by it.
  static bool rebalance(Avl_tree_node *&t, unsigned dir)
  {
    int const s = sign(dir);
    Avl_tree_node *c = t->_child[dir];
    if (factor(c) == -s)
      {
        // The inner grandchild rises to the top.
        Avl_tree_node *g = c->_child[!dir];
        int const gf = factor(g);
        c->_child[!dir] = g->_child[dir];
        g->_child[dir] = c;
        t->_child[dir] = g->_child[!dir];
        g->_child[!dir] = t;
        set_factor(t, gf == s ? -s : 0);
        set_factor(c, gf == -s ? s : 0);
        set_factor(g, 0);
        t = g;
        return true;
      }
    bool const shorter = factor(c) != 0;
    t->_child[dir] = c->_child[!dir];
    c->_child[!dir] = t;
    set_factor(t, shorter ? 0 : s);
    set_factor(c, shorter ? 0 : -s);
    t = c;
    return shorter;
  }

  // Side dir of t grew by a level: answers whether t grew.
  static bool grown(Avl_tree_node *&t, unsigned dir)
  {
    int const f = factor(t), s = sign(dir);
    if (!f)
      {
        set_factor(t, s);
        return true;
      }
    if (f == -s)
      set_factor(t, 0);
    else
      rebalance(t, dir);
    return false;
  }

  // Side dir of t lost a level: answers whether t lost one.
  static bool shrunk(Avl_tree_node *&t, unsigned dir)
  {
    int const f = factor(t), s = sign(dir);
    if (f == s)
      {
        set_factor(t, 0);
        return true;
      }
    if (!f)
      {
        set_factor(t, -s);
        return false;
      }
    return rebalance(t, !dir);
  }

  // Answers whether the subtree at t grew.
  bool insert_at(Avl_tree_node *&t, Node *n, Avl_tree_node **clash)
  {
    if (!t)
      {
        t = n;
        t->_child[0] = t->_child[1] = nullptr;
        t->_balance = Avl_tree_node::Equal;
        return true;
      }
    unsigned dir;
    if (_lt(key(n), key(t)))
      dir = 0;
    else if (_lt(key(t), key(n)))
      dir = 1;
    else
      {
        *clash = t;
        return false;
      }
    return insert_at(t->_child[dir], n, clash) && grown(t, dir);
  }

  // Takes the lowest node of the subtree at t out into *low; answers
  // whether the subtree lost a level.
  static bool remove_lowest(Avl_tree_node *&t, Avl_tree_node **low)
  {
    if (!t->_child[0])
      {
        *low = t;
        t = t->_child[1];
        return true;
      }
    return remove_lowest(t->_child[0], low) && shrunk(t, 0);
  }

  // Answers whether the subtree at t lost a level.
  bool remove_at(Avl_tree_node *&t, Key_type const &k, Avl_tree_node **removed)
  {
    if (!t)
      return false;
    unsigned dir;
    if (_lt(k, key(t)))
      dir = 0;
    else if (_lt(key(t), k))
      dir = 1;
    else
      {
        *removed = t;
        if (!t->_child[0] || !t->_child[1])
          {
            t = t->_child[0] ? t->_child[0] : t->_child[1];
            return true;
          }
        // The lowest node of the higher subtree takes t's place.
        Avl_tree_node *low;
        bool const shorter = remove_lowest(t->_child[1], &low);
        low->_child[0] = t->_child[0];
        low->_child[1] = t->_child[1];
        low->_balance = t->_balance;
        t = low;
        return shorter && shrunk(t, 1);
      }
    return remove_at(t->_child[dir], k, removed) && shrunk(t, dir);
  }

  // In-order walk, lower side first for dir 0, higher side first for 1.
  template<typename F>
  static Node *visit(Avl_tree_node *t, unsigned dir, F &f)
  {
    if (!t)
      return nullptr;
    if (Node *n = visit(t->_child[dir], dir, f))
      return n;
    if (f(node(t)))
      return node(t);
    return visit(t->_child[!dir], dir, f);
  }

  Avl_tree_node *_root = nullptr;
  Compare _lt;
};

}
