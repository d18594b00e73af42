// OidList<T>: owned elements kept in the order of their own Oidx keys, on an
// AVL map: O(log n) add/remove/find/find_lower/find_upper/seek; getNth/index walk.
#pragma once

#include <memory>

#include "tessal/core/avl_map.h"

namespace tessal {

template <class T> class OidListCursor;

// T must offer `Oidx* key()` returning a pointer to the element's own key.
// The map stores that pointer (keys are never copied), so a key must not
// change while its element is in a list.
template <class T>
class OidList {
 public:
  OidList() : map_(std::make_unique<OidxPtrEntryPtrAVLMap>(nullptr)) {}
  ~OidList() { clearAll(); }
  OidList(const OidList&) = delete;
  OidList& operator=(const OidList&) = delete;

  // Stores x under x->key(). An element with an equal key is replaced: the
  // list forgets it without deleting it, and the entry takes x's key
  // pointer, so the replaced element may be deleted safely.
  T* add(T* x) {
    Oidx* k = x->key();
    Pix p = map_->seek(k);
    if (p) {
      map_->key(p) = k;
      map_->contents(p) = x;
    } else {
      (*map_)[k] = x;
    }
    return x;
  }

  // Removes the entry keyed x->key(); x is returned, not deleted.
  T* remove(T* x) {
    map_->del(x->key());
    return x;
  }
  // Removes the entry keyed k and deletes its element.
  void remove(Oidx* k) {
    T* element = find(k);
    if (!element) return;
    map_->del(k);
    delete element;
  }

  // The element whose key equals k, or null.
  T* find(Oidx* k) const { return element(map_->seek(k)); }

  // The element with the greatest key <= k, or null.
  T* find_lower(Oidx* k) const {
    Pix p = map_->seek_inexact(k);
    if (p && k->compare(*map_->key(p)) < 0) map_->prev(p);
    return element(p);
  }
  // The element with the smallest key >= k, or null.
  T* find_upper(Oidx* k) const {
    Pix p = map_->seek_inexact(k);
    if (p && k->compare(*map_->key(p)) > 0) map_->next(p);
    return element(p);
  }

  // The element after / before the one whose key equals k; null when no key
  // equals k or that one is the last / first.
  T* find_next(Oidx* k) const {
    Pix p = map_->seek(k);
    map_->next(p);
    return element(p);
  }
  T* find_prev(Oidx* k) const {
    Pix p = map_->seek(k);
    map_->prev(p);
    return element(p);
  }

  // Where a tree search for k stops: the element keyed k, or one of its
  // neighbours in key order; null only for an empty list. A scan start.
  T* seek(Oidx* k) const { return element(map_->seek_inexact(k)); }

  T* first() const { return element(map_->first()); }
  T* last() const { return element(map_->last()); }

  // Position n in key order (linear walk); null if beyond the end.
  T* getNth(int n) const {
    if (n < 0) return nullptr;
    Pix p = map_->first();
    for (; p && n > 0; --n) map_->next(p);
    return element(p);
  }
  // Position of the entry keyed x->key() (linear walk), -1 if none.
  int index(T* x) const {
    Oidx* k = x->key();
    int i = 0;
    for (Pix p = map_->first(); p; map_->next(p), ++i)
      if (*map_->key(p) == *k) return i;
    return -1;
  }

  int size() const { return map_->length(); }
  bool empty() const { return map_->empty(); }

  // Removes all entries; no element is deleted.
  void clear() { map_->clear(); }
  // Deletes every element and empties the list.
  void clearAll() {
    // The nodes are freed without looking at the keys, which die with
    // their elements.
    for (Pix p = map_->first(); p; map_->next(p)) delete element(p);
    map_->clear();
  }

 private:
  friend class OidListCursor<T>;

  T* element(Pix p) const { return p ? static_cast<T*>(map_->contents(p)) : nullptr; }

  std::unique_ptr<OidxPtrEntryPtrAVLMap> map_;
};

// Walks an OidList in key order in either direction; owns nothing. An
// element must not be removed while the cursor stands on it.
template <class T>
class OidListCursor {
 public:
  OidListCursor() = default;
  explicit OidListCursor(OidList<T>* list) { init(list); }
  OidListCursor(const OidListCursor&) = default;
  OidListCursor& operator=(const OidListCursor&) = default;

  void init(OidList<T>* list) {
    list_ = list;
    current_ = list ? list->map_->first() : nullptr;
  }
  void initLast(OidList<T>* list) {
    list_ = list;
    current_ = list ? list->map_->last() : nullptr;
  }

  T* get() const { return list_ ? list_->element(current_) : nullptr; }

  // Moves to the next element: 1, or 0 (and off the end) after the last.
  int next() {
    if (!current_) return 0;
    list_->map_->next(current_);
    return current_ ? 1 : 0;
  }
  int prev() {
    if (!current_) return 0;
    list_->map_->prev(current_);
    return current_ ? 1 : 0;
  }

 private:
  Pix current_ = nullptr;
  OidList<T>* list_ = nullptr;
};

}  // namespace tessal
