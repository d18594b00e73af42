#include "tessal/core/avl_map.h"

#include "tessal/snmp/log.h"

namespace tessal {

namespace {

constexpr unsigned char kBalanceMask = 0x03;
constexpr unsigned char kBalanced = 0;
constexpr unsigned char kLeftHigher = 1;
constexpr unsigned char kRightHigher = 2;
constexpr unsigned char kLeftThread = 0x04;
constexpr unsigned char kRightThread = 0x08;

template <class N>
unsigned char balance(const N* n) {
  return n->status & kBalanceMask;
}
template <class N>
void set_balance(N* n, unsigned char b) {
  n->status = static_cast<unsigned char>((n->status & ~kBalanceMask) | b);
}
template <class N>
bool left_is_thread(const N* n) {
  return (n->status & kLeftThread) != 0;
}
template <class N>
bool right_is_thread(const N* n) {
  return (n->status & kRightThread) != 0;
}
template <class N>
void set_left_thread(N* n, bool thread) {
  n->status = static_cast<unsigned char>(thread ? (n->status | kLeftThread) : (n->status & ~kLeftThread));
}
template <class N>
void set_right_thread(N* n, bool thread) {
  n->status = static_cast<unsigned char>(thread ? (n->status | kRightThread) : (n->status & ~kRightThread));
}

template <class N>
N* leftmost(N* t) {
  while (!left_is_thread(t)) t = t->left;
  return t;
}
template <class N>
N* rightmost(N* t) {
  while (!right_is_thread(t)) t = t->right;
  return t;
}
// In-order neighbours, found through the threads without a stack.
template <class N>
N* successor(N* t) {
  return right_is_thread(t) ? t->right : leftmost(t->right);
}
template <class N>
N* predecessor(N* t) {
  return left_is_thread(t) ? t->left : rightmost(t->left);
}

// The left child of t becomes the root of the subtree. Balances are the
// caller's business; threads are kept consistent here.
template <class N>
void rotate_right(N*& t) {
  N* l = t->left;
  if (right_is_thread(l)) {
    // l had no right subtree: its thread pointed at t, so t's new left
    // link is a thread back to l, its predecessor.
    t->left = l;
    set_left_thread(t, true);
  } else {
    t->left = l->right;
  }
  l->right = t;
  set_right_thread(l, false);
  t = l;
}

template <class N>
void rotate_left(N*& t) {
  N* r = t->right;
  if (left_is_thread(r)) {
    t->right = r;
    set_right_thread(t, true);
  } else {
    t->right = r->left;
  }
  r->left = t;
  set_left_thread(r, false);
  t = r;
}

// t's left subtree is two levels higher than its right. Rotates and returns
// whether the subtree became one level lower than before the rotation
// (false only when the left child was balanced, which deletion can cause).
template <class N>
bool fix_left_heavy(N*& t) {
  N* l = t->left;
  switch (balance(l)) {
    case kLeftHigher:
      set_balance(t, kBalanced);
      set_balance(l, kBalanced);
      rotate_right(t);
      return true;
    case kBalanced:
      set_balance(t, kLeftHigher);
      set_balance(l, kRightHigher);
      rotate_right(t);
      return false;
    default: {
      N* g = l->right;
      const unsigned char g_balance = balance(g);
      set_balance(t, g_balance == kLeftHigher ? kRightHigher : kBalanced);
      set_balance(l, g_balance == kRightHigher ? kLeftHigher : kBalanced);
      set_balance(g, kBalanced);
      rotate_left(t->left);
      rotate_right(t);
      return true;
    }
  }
}

template <class N>
bool fix_right_heavy(N*& t) {
  N* r = t->right;
  switch (balance(r)) {
    case kRightHigher:
      set_balance(t, kBalanced);
      set_balance(r, kBalanced);
      rotate_left(t);
      return true;
    case kBalanced:
      set_balance(t, kRightHigher);
      set_balance(r, kLeftHigher);
      rotate_left(t);
      return false;
    default: {
      N* g = r->left;
      const unsigned char g_balance = balance(g);
      set_balance(t, g_balance == kRightHigher ? kLeftHigher : kBalanced);
      set_balance(r, g_balance == kLeftHigher ? kRightHigher : kBalanced);
      set_balance(g, kBalanced);
      rotate_right(t->right);
      rotate_left(t);
      return true;
    }
  }
}

// After t's left subtree lost one level: whether t's subtree lost one too.
template <class N>
bool left_shrunk(N*& t) {
  switch (balance(t)) {
    case kLeftHigher:
      set_balance(t, kBalanced);
      return true;
    case kBalanced:
      set_balance(t, kRightHigher);
      return false;
    default:
      return fix_right_heavy(t);
  }
}

template <class N>
bool right_shrunk(N*& t) {
  switch (balance(t)) {
    case kRightHigher:
      set_balance(t, kBalanced);
      return true;
    case kBalanced:
      set_balance(t, kLeftHigher);
      return false;
    default:
      return fix_left_heavy(t);
  }
}

// Height of the subtree at t, or -1 when a balance or thread is wrong.
// `pred` and `succ` are the in-order neighbours of the whole subtree, which
// its outermost threads must point at.
template <class N>
int checked_height(const N* t, const N* pred, const N* succ) {
  if (!t->key) return -1;
  int left = 0;
  int right = 0;
  if (left_is_thread(t)) {
    if (t->left != pred) return -1;
  } else if (!t->left || (left = checked_height<N>(t->left, pred, t)) < 0) {
    return -1;
  }
  if (right_is_thread(t)) {
    if (t->right != succ) return -1;
  } else if (!t->right || (right = checked_height<N>(t->right, t, succ)) < 0) {
    return -1;
  }
  const unsigned char expected = left == right ? kBalanced
                                 : left == right + 1 ? kLeftHigher
                                 : right == left + 1 ? kRightHigher
                                                     : kBalanceMask;
  if (expected == kBalanceMask || balance(t) != expected) return -1;
  return 1 + (left > right ? left : right);
}

}  // namespace

// ---- Map interface: versions for maps that do not override --------------

template <class C>
void OidxPtrMap<C>::clear() {
  while (count_ > 0) {
    const int before = count_;
    Pix p = first();
    if (!p) break;
    del(key(p));
    if (count_ >= before) break;  // a broken map must not loop forever
  }
}

template <class C>
bool OidxPtrMap<C>::owns(Pix p) {
  if (!p) return false;
  for (Pix q = first(); q; next(q))
    if (q == p) return true;
  return false;
}

template <class C>
Pix OidxPtrMap<C>::seek(Oidx* k) {
  if (!k) return nullptr;
  for (Pix q = first(); q; next(q))
    if (*key(q) == *k) return q;
  return nullptr;
}

template <class C>
void OidxPtrMap<C>::error(const char* msg) const {
  LOG_MESSAGE(ERROR_LOG | 1, "AVLMap", msg);
}

// ---- Threaded AVL tree ------------------------------------------------------

template <class C>
struct OidxPtrAVLMap<C>::InsertState {
  Oidx* key;
  Node* found;
};

template <class C>
struct OidxPtrAVLMap<C>::DeleteState {
  Oidx* key;
};

template <class C>
OidxPtrAVLMap<C>::OidxPtrAVLMap(const OidxPtrAVLMap& other) : OidxPtrMap<C>(other.default_contents_) {
  if (!other.root_) return;
  for (Node* t = leftmost(other.root_); t; t = successor(t)) (*this)[t->key] = t->contents;
}

template <class C>
OidxPtrAVLMap<C>::~OidxPtrAVLMap() {
  free_subtree(root_);
}

template <class C>
void OidxPtrAVLMap<C>::free_subtree(Node* t) {
  if (!t) return;
  if (!left_is_thread(t)) free_subtree(t->left);
  if (!right_is_thread(t)) free_subtree(t->right);
  delete t;
}

template <class C>
void OidxPtrAVLMap<C>::clear() {
  forget_nodes();
  free_subtree(root_);
  root_ = nullptr;
  this->count_ = 0;
}

template <class C>
void OidxPtrAVLMap<C>::forget_nodes() noexcept {
  finger_.store(nullptr, std::memory_order_relaxed);
  first_.store(nullptr, std::memory_order_relaxed);
  last_.store(nullptr, std::memory_order_relaxed);
}

// Returns whether the height of the subtree at `link` grew.
template <class C>
bool OidxPtrAVLMap<C>::insert(Node*& link, InsertState& state) {
  Node* t = link;
  const int c = state.key->compare(*t->key);
  if (c == 0) {
    state.found = t;
    return false;
  }
  if (c < 0) {
    if (left_is_thread(t)) {
      // New left leaf: inherits t's predecessor thread, threads back to t.
      Node* leaf = new Node{t->left, t, state.key, this->default_contents_,
                            static_cast<unsigned char>(kBalanced | kLeftThread | kRightThread)};
      t->left = leaf;
      set_left_thread(t, false);
      state.found = leaf;
      ++this->count_;
    } else if (!insert(t->left, state)) {
      return false;
    }
    switch (balance(t)) {
      case kRightHigher:
        set_balance(t, kBalanced);
        return false;
      case kBalanced:
        set_balance(t, kLeftHigher);
        return true;
      default:
        fix_left_heavy(link);
        return false;
    }
  }
  if (right_is_thread(t)) {
    Node* leaf = new Node{t, t->right, state.key, this->default_contents_,
                          static_cast<unsigned char>(kBalanced | kLeftThread | kRightThread)};
    t->right = leaf;
    set_right_thread(t, false);
    state.found = leaf;
    ++this->count_;
  } else if (!insert(t->right, state)) {
    return false;
  }
  switch (balance(t)) {
    case kLeftHigher:
      set_balance(t, kBalanced);
      return false;
    case kBalanced:
      set_balance(t, kRightHigher);
      return true;
    default:
      fix_right_heavy(link);
      return false;
  }
}

template <class C>
C& OidxPtrAVLMap<C>::operator[](Oidx* k) {
  if (!k) {
    this->error("null key");
    scratch_contents_ = this->default_contents_;
    return scratch_contents_;
  }
  // A new node may become the first or the last; no node moves.
  first_.store(nullptr, std::memory_order_relaxed);
  last_.store(nullptr, std::memory_order_relaxed);
  if (!root_) {
    root_ = new Node{nullptr, nullptr, k, this->default_contents_,
                     static_cast<unsigned char>(kBalanced | kLeftThread | kRightThread)};
    this->count_ = 1;
    return root_->contents;
  }
  InsertState state{k, nullptr};
  insert(root_, state);
  return state.found->contents;
}

// Removes the entry keyed like state.key from the subtree at `link`, which is
// parent->left, parent->right, or root_ (parent null). Returns whether the
// subtree's height decreased.
template <class C>
bool OidxPtrAVLMap<C>::remove(Node* parent, Node*& link, DeleteState& state) {
  Node* t = link;
  const int c = state.key->compare(*t->key);
  if (c < 0) {
    if (left_is_thread(t) || !remove(t, t->left, state)) return false;
    return left_shrunk(link);
  }
  if (c > 0) {
    if (right_is_thread(t) || !remove(t, t->right, state)) return false;
    return right_shrunk(link);
  }
  const bool has_left = !left_is_thread(t);
  const bool has_right = !right_is_thread(t);
  if (has_left && has_right) {
    // Take over the in-order predecessor's entry, then delete that node.
    Node* pred = rightmost(t->left);
    t->key = pred->key;
    t->contents = pred->contents;
    DeleteState inner{pred->key};
    if (!remove(t, t->left, inner)) return false;
    return left_shrunk(link);
  }
  if (has_left) {
    // The predecessor threaded forward to t; it now threads to t's successor.
    rightmost(t->left)->right = t->right;
    link = t->left;
  } else if (has_right) {
    leftmost(t->right)->left = t->left;
    link = t->right;
  } else if (!parent) {
    link = nullptr;
  } else if (&parent->left == &link) {
    link = t->left;
    set_left_thread(parent, true);
  } else {
    link = t->right;
    set_right_thread(parent, true);
  }
  delete t;
  --this->count_;
  return true;
}

template <class C>
void OidxPtrAVLMap<C>::del(Oidx* k) {
  if (!k || !root_) return;
  // Removal copies a neighbour's key and contents into the node it drops.
  forget_nodes();
  DeleteState state{k};
  remove(nullptr, root_, state);
  if (this->count_ == 0) root_ = nullptr;
}

template <class C>
Pix OidxPtrAVLMap<C>::first() {
  Node* t = first_.load(std::memory_order_relaxed);
  if (!t && root_) {
    t = leftmost(root_);
    first_.store(t, std::memory_order_relaxed);
  }
  return t;
}

template <class C>
Pix OidxPtrAVLMap<C>::last() {
  Node* t = last_.load(std::memory_order_relaxed);
  if (!t && root_) {
    t = rightmost(root_);
    last_.store(t, std::memory_order_relaxed);
  }
  return t;
}

template <class C>
typename OidxPtrAVLMap<C>::Node* OidxPtrAVLMap<C>::near_finger(const Oidx& k) {
  Node* f = finger_.load(std::memory_order_relaxed);
  if (!f) return nullptr;
  if (k.compare(*f->key) == 0) return f;
  Node* n = successor(f);
  if (!n || k.compare(*n->key) != 0) return nullptr;
  finger_.store(n, std::memory_order_relaxed);
  return n;
}

template <class C>
void OidxPtrAVLMap<C>::next(Pix& p) {
  if (p) p = successor(static_cast<Node*>(p));
}

template <class C>
void OidxPtrAVLMap<C>::prev(Pix& p) {
  if (p) p = predecessor(static_cast<Node*>(p));
}

template <class C>
Oidx*& OidxPtrAVLMap<C>::key(Pix p) {
  if (!p) {
    this->error("null Pix");
    scratch_key_ = nullptr;
    return scratch_key_;
  }
  return static_cast<Node*>(p)->key;
}

template <class C>
C& OidxPtrAVLMap<C>::contents(Pix p) {
  if (!p) {
    this->error("null Pix");
    scratch_contents_ = C{};
    return scratch_contents_;
  }
  return static_cast<Node*>(p)->contents;
}

template <class C>
Pix OidxPtrAVLMap<C>::seek(Oidx* k) {
  if (!k) return nullptr;
  if (Node* f = near_finger(*k)) return f;
  Node* t = root_;
  while (t) {
    const int c = k->compare(*t->key);
    if (c == 0) {
      finger_.store(t, std::memory_order_relaxed);
      return t;
    }
    if (c < 0) {
      if (left_is_thread(t)) return nullptr;
      t = t->left;
    } else {
      if (right_is_thread(t)) return nullptr;
      t = t->right;
    }
  }
  return nullptr;
}

template <class C>
typename OidxPtrAVLMap<C>::Node* OidxPtrAVLMap<C>::between_finger(const Oidx& k) {
  Node* f = finger_.load(std::memory_order_relaxed);
  if (!f) return nullptr;
  const int c = k.compare(*f->key);
  if (c == 0) return f;
  if (c < 0) return nullptr;
  Node* n = successor(f);
  if (!n) return f;
  const int d = k.compare(*n->key);
  if (d < 0) return f;
  if (d > 0) return nullptr;
  finger_.store(n, std::memory_order_relaxed);
  return n;
}

template <class C>
Pix OidxPtrAVLMap<C>::seek_inexact(Oidx* k) {
  if (!k) return nullptr;
  if (Node* f = between_finger(*k)) return f;
  Node* t = root_;
  while (t) {
    const int c = k->compare(*t->key);
    if (c == 0) {
      finger_.store(t, std::memory_order_relaxed);
      return t;
    }
    // The node the search ends on becomes the finger too: the next search
    // for a key after it (the next instance below the same registry entry,
    // the next row) starts there.
    if (c < 0) {
      if (left_is_thread(t)) return remember(t);
      t = t->left;
    } else {
      if (right_is_thread(t)) return remember(t);
      t = t->right;
    }
  }
  return nullptr;
}

template <class C>
int OidxPtrAVLMap<C>::OK() {
  bool ok;
  if (!root_) {
    ok = this->count_ == 0;
  } else {
    // Strictly ascending keys and exactly count_ of them; the walk is
    // bounded so that a corrupted thread cannot make it loop.
    ok = true;
    int n = 0;
    Node* before = nullptr;
    for (Node* t = leftmost(root_); t && n <= this->count_; t = successor(t)) {
      if (!t->key || (before && before->key->compare(*t->key) >= 0)) {
        ok = false;
        break;
      }
      before = t;
      ++n;
    }
    ok = ok && n == this->count_;
    // The balance bits and threads must describe the tree as it is.
    ok = ok && checked_height<Node>(root_, nullptr, nullptr) >= 0;
  }
  if (!ok) this->error("invariant failure");
  return ok ? 1 : 0;
}

template class OidxPtrMap<void*>;
template class OidxPtrMap<MibEntry*>;
template class OidxPtrAVLMap<void*>;
template class OidxPtrAVLMap<MibEntry*>;

}  // namespace tessal
