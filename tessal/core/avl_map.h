// Maps from Oidx pointers (compared by value) to untyped or MibEntry pointers:
// a threaded AVL tree, O(log n) lookup/insert/delete, O(1) amortised in-order steps.
#pragma once

#include <atomic>

#include "tessal/core/oidx.h"

namespace tessal {

class MibEntry;

// A position in a map: an opaque pointer to one entry; null stands for none.
using Pix = void*;

// The map interface. Keys and contents are pointers the map stores but
// never copies, owns or deletes. C is the contents type (void* or MibEntry*).
template <class C>
class OidxPtrMap {
 public:
  explicit OidxPtrMap(C dflt = C{}) : default_contents_(dflt) {}
  virtual ~OidxPtrMap() = default;

  // Whether an entry with a key equal to k exists (through seek).
  virtual bool contains(Oidx* k) { return seek(k) != nullptr; }
  // Removes every entry (here: deletes the first entry until none is left).
  virtual void clear();
  // The contents under k; an entry (key pointer k, default contents) is
  // inserted first when no key equals k.
  virtual C& operator[](Oidx* k) = 0;
  // Removes the entry whose key equals k, if any.
  virtual void del(Oidx* k) = 0;
  virtual Pix first() = 0;
  // Moves a position to the next entry in key order (null after the last).
  virtual void next(Pix& p) = 0;
  // The key pointer and contents at a position; a null position is
  // reported as "AVLMap null Pix" and yields a scratch slot.
  virtual Oidx*& key(Pix p) = 0;
  virtual C& contents(Pix p) = 0;
  // Whether p is one of this map's positions (linear scan).
  virtual bool owns(Pix p);
  // The position of the entry whose key equals k, or null (linear scan).
  virtual Pix seek(Oidx* k);
  // 1 when the map's invariant holds; otherwise reports it and returns 0.
  virtual int OK() = 0;

  int length() const { return count_; }
  bool empty() const { return count_ == 0; }
  C& dflt() { return default_contents_; }

 protected:
  // One log message at ERROR_LOG|1: "AVLMap" followed by msg.
  void error(const char* msg) const;

  int count_ = 0;
  C default_contents_;
};

// One tree node. `status` holds the balance (bits 0-1: 0 balanced, 1 left
// higher, 2 right higher), bit 2 set when `left` is a thread to the in-order
// predecessor (null for the first node), bit 3 likewise for `right`.
template <class C>
struct OidxPtrAVLNode {
  OidxPtrAVLNode* left;
  OidxPtrAVLNode* right;
  Oidx* key;
  C contents;
  unsigned char status;
};

// The threaded AVL tree behind OidxPtrMap: balanced on insert and delete.
template <class C>
class OidxPtrAVLMap : public OidxPtrMap<C> {
 public:
  using Node = OidxPtrAVLNode<C>;

  explicit OidxPtrAVLMap(C dflt = C{}) : OidxPtrMap<C>(dflt) {}
  // Inserts every entry of `other` (same key pointers and contents).
  OidxPtrAVLMap(const OidxPtrAVLMap& other);
  OidxPtrAVLMap& operator=(const OidxPtrAVLMap&) = delete;
  ~OidxPtrAVLMap() override;

  bool contains(Oidx* k) override { return seek(k) != nullptr; }
  void clear() override;
  C& operator[](Oidx* k) override;
  void del(Oidx* k) override;
  Pix first() override;
  Pix last();
  void next(Pix& p) override;
  void prev(Pix& p);
  Oidx*& key(Pix p) override;
  C& contents(Pix p) override;
  // Exact search: the position of the entry whose key equals k, or null.
  Pix seek(Oidx* k) override;
  // Where a search for k stops: the exact match, or the last node visited
  // (a neighbour of k in key order); null only for an empty map.
  Pix seek_inexact(Oidx* k);
  int OK() override;

 private:
  struct InsertState;
  struct DeleteState;

  bool insert(Node*& link, InsertState& state);
  bool remove(Node* parent, Node*& link, DeleteState& state);
  void free_subtree(Node* t);

  // The finger when k is its key, else its successor when k is that one's
  // key (the finger moves there), else null.
  Node* near_finger(const Oidx& k);
  // For an inexact search: the finger when k is its key or lies between it
  // and its successor's key (the finger's node is then the neighbour a
  // search for k would stop at), the successor when k is its key (the
  // finger moves there), else null.
  Node* between_finger(const Oidx& k);
  // Makes `t` the finger and returns it.
  Node* remember(Node* t) {
    finger_.store(t, std::memory_order_relaxed);
    return t;
  }
  // Forgets the remembered nodes (the tree changed shape or content).
  void forget_nodes() noexcept;
  // The node the last exact search ended on: a search for its key or its
  // successor's (a walk in key order) needs no descent. Atomic because
  // readers holding a shared lock may search at the same time; every change
  // of the tree happens under an exclusive one and forgets it.
  std::atomic<Node*> finger_{nullptr};
  // The first and last nodes, found once after each change.
  std::atomic<Node*> first_{nullptr};
  std::atomic<Node*> last_{nullptr};

  Node* root_ = nullptr;
  // Slots handed out by key()/contents() for a null position, so a caller's
  // mistake is logged instead of dereferencing null.
  Oidx* scratch_key_ = nullptr;
  C scratch_contents_{};
};

using OidxPtrEntryPtrMap = OidxPtrMap<void*>;
using OidxPtrMibEntryPtrMap = OidxPtrMap<MibEntry*>;
using OidxPtrEntryPtrAVLNode = OidxPtrAVLNode<void*>;
using OidxPtrMibEntryPtrAVLNode = OidxPtrAVLNode<MibEntry*>;
using OidxPtrEntryPtrAVLMap = OidxPtrAVLMap<void*>;
using OidxPtrMibEntryPtrAVLMap = OidxPtrAVLMap<MibEntry*>;

// Both instantiations are compiled once, in avl_map.cpp.
extern template class OidxPtrMap<void*>;
extern template class OidxPtrMap<MibEntry*>;
extern template class OidxPtrAVLMap<void*>;
extern template class OidxPtrAVLMap<MibEntry*>;

}  // namespace tessal
