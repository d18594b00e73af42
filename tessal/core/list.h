// List<T>: doubly linked list of owned element pointers; OrderedList<T> keeps
// them ascending. Ends are O(1); search, size(), getNth and ordered add walk.
#pragma once

namespace tessal {

template <class T> class List;
template <class T> class OrderedList;
template <class T> class ListCursor;

// One node of a List: links to its neighbours and the element it holds.
// Nodes belong to the list; the element is never copied.
template <class T>
struct ListItem {
  ListItem(ListItem* p, ListItem* n, T* i) : prev(p), next(n), item(i) {}

  ListItem* prev;
  ListItem* next;
  T* item;
};

// Elements are identified by pointer identity. The list owns its elements:
// clearAll() and the destructor delete them.
template <class T>
class List {
 public:
  List() = default;
  ~List() { clearAll(); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  T* addFirst(T* t) {
    link_before(head_, t);
    return t;
  }
  T* addLast(T* t) {
    link_after(tail_, t);
    return t;
  }
  T* add(T* t) { return addLast(t); }

  // Inserts x before the first node holding y; appends x when y is absent.
  T* insertBefore(T* x, T* y) {
    if (!head_ || head_->item == y) return addFirst(x);
    ListItem<T>* node = find_from_head(y);
    if (!node) return addLast(x);
    link_before(node, x);
    return x;
  }

  // Inserts x after the last node holding y (searching from the tail); puts
  // x at the front when y is absent.
  T* insertAfter(T* x, T* y) {
    if (!tail_ || tail_->item == y) return addLast(x);
    ListItem<T>* node = find_from_tail(y);
    if (!node) return addFirst(x);
    link_after(node, x);
    return x;
  }

  // Unlinks the first node holding t; the element is returned, not deleted.
  T* remove(T* t) {
    ListItem<T>* node = find_from_head(t);
    return node ? remove(node) : nullptr;
  }
  // Unlinks and frees the node; returns its element (not deleted).
  T* remove(ListItem<T>* node) {
    if (!node) return nullptr;
    T* item = node->item;
    unlink(node);
    delete node;
    return item;
  }
  T* removeFirst() { return remove(head_); }
  T* removeLast() { return remove(tail_); }

  // Frees all nodes; the elements are left alone.
  void clear() {
    while (head_) remove(head_);
  }
  // Deletes every element and frees all nodes.
  void clearAll() {
    while (head_) delete remove(head_);
  }

  T* first() const { return head_ ? head_->item : nullptr; }
  T* last() const { return tail_ ? tail_->item : nullptr; }

  // Element at position n (0 is the head); null for n < 0 or past the end.
  T* getNth(int n) const {
    if (n < 0) return nullptr;
    ListItem<T>* node = head_;
    for (; node && n > 0; --n) node = node->next;
    return node ? node->item : nullptr;
  }

  // Replaces (and deletes) the element at position n. Walks at most n steps,
  // stopping at the tail; only when exactly n steps were made is the element
  // replaced. Returns the element at the node reached, null on an empty list.
  T* overwriteNth(int n, T* x) {
    if (!head_) return nullptr;
    ListItem<T>* node = head_;
    int steps = 0;
    while (steps < n && node->next) {
      node = node->next;
      ++steps;
    }
    if (steps == n && node->item != x) {
      delete node->item;
      node->item = x;
    }
    return node->item;
  }

  ListItem<T>* position(T* t) const { return find_from_head(t); }

  int index(T* t) const {
    int i = 0;
    for (ListItem<T>* node = head_; node; node = node->next, ++i)
      if (node->item == t) return i;
    return -1;
  }

  int size() const {
    int n = 0;
    for (ListItem<T>* node = head_; node; node = node->next) ++n;
    return n;
  }
  bool empty() const { return head_ == nullptr; }

  // Removes and deletes up to n elements from the end; returns how many.
  int trim(int n) {
    int deleted = 0;
    while (deleted < n && tail_) {
      delete removeLast();
      ++deleted;
    }
    return deleted;
  }

 private:
  friend class OrderedList<T>;
  friend class ListCursor<T>;

  ListItem<T>* find_from_head(T* t) const {
    for (ListItem<T>* node = head_; node; node = node->next)
      if (node->item == t) return node;
    return nullptr;
  }
  ListItem<T>* find_from_tail(T* t) const {
    for (ListItem<T>* node = tail_; node; node = node->prev)
      if (node->item == t) return node;
    return nullptr;
  }

  // Links a new node holding t before `at` (at the end when `at` is null).
  void link_before(ListItem<T>* at, T* t) {
    if (!at) {
      link_after(tail_, t);
      return;
    }
    auto* node = new ListItem<T>(at->prev, at, t);
    if (at->prev)
      at->prev->next = node;
    else
      head_ = node;
    at->prev = node;
  }
  // Links a new node holding t after `at` (at the front when `at` is null).
  void link_after(ListItem<T>* at, T* t) {
    if (!at) {
      auto* node = new ListItem<T>(nullptr, head_, t);
      if (head_)
        head_->prev = node;
      else
        tail_ = node;
      head_ = node;
      return;
    }
    auto* node = new ListItem<T>(at, at->next, t);
    if (at->next)
      at->next->prev = node;
    else
      tail_ = node;
    at->next = node;
  }
  void unlink(ListItem<T>* node) {
    if (node->prev)
      node->prev->next = node->next;
    else
      head_ = node->next;
    if (node->next)
      node->next->prev = node->prev;
    else
      tail_ = node->prev;
  }

  ListItem<T>* head_ = nullptr;
  ListItem<T>* tail_ = nullptr;
};

// List kept in ascending order of T's <, > and ==. Owns its elements.
template <class T>
class OrderedList {
 public:
  OrderedList() = default;
  OrderedList(const OrderedList&) = delete;
  OrderedList& operator=(const OrderedList&) = delete;

  // Inserts x before the first element e with x < e (after equal elements).
  T* add(T* x) {
    for (ListItem<T>* node = list_.head_; node; node = node->next) {
      if (*x < *node->item) {
        list_.link_before(node, x);
        return x;
      }
    }
    return list_.addLast(x);
  }

  // Scans from the tail and inserts x after the first element e with x > e
  // (before equal elements); cheap for elements arriving in ascending order.
  T* addLast(T* x) {
    for (ListItem<T>* node = list_.tail_; node; node = node->prev) {
      if (*x > *node->item) {
        list_.link_after(node, x);
        return x;
      }
    }
    return list_.addFirst(x);
  }

  // As add(), unless an equal element exists: then x is deleted, null returned.
  T* addUnique(T* x) {
    for (ListItem<T>* node = list_.head_; node; node = node->next) {
      if (*x == *node->item) {
        delete x;
        return nullptr;
      }
    }
    return add(x);
  }

  T* remove(T* t) { return list_.remove(t); }
  T* remove(ListItem<T>* node) { return list_.remove(node); }
  T* removeFirst() { return list_.removeFirst(); }
  T* removeLast() { return list_.removeLast(); }
  T* first() const { return list_.first(); }
  T* last() const { return list_.last(); }
  T* getNth(int n) const { return list_.getNth(n); }
  // Does not restore the order.
  T* overwriteNth(int n, T* x) { return list_.overwriteNth(n, x); }
  ListItem<T>* position(T* t) const { return list_.position(t); }
  int index(T* t) const { return list_.index(t); }
  int size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  int trim(int n) { return list_.trim(n); }
  void clear() { list_.clear(); }
  void clearAll() { list_.clearAll(); }

 private:
  friend class ListCursor<T>;
  List<T> list_;
};

// Walks a List or OrderedList in either direction; owns nothing. An element
// must not be removed from the list while the cursor stands on its node.
template <class T>
class ListCursor {
 public:
  ListCursor() = default;
  explicit ListCursor(const List<T>* list) { init(list); }
  explicit ListCursor(const OrderedList<T>* list) { init(list); }
  ListCursor(const ListCursor&) = default;
  ListCursor& operator=(const ListCursor&) = default;

  void init(const List<T>* list) { current_ = list ? list->head_ : nullptr; }
  void init(const OrderedList<T>* list) { init(list ? &list->list_ : nullptr); }
  void initLast(const List<T>* list) { current_ = list ? list->tail_ : nullptr; }
  void initLast(const OrderedList<T>* list) { initLast(list ? &list->list_ : nullptr); }

  T* get() const { return current_ ? current_->item : nullptr; }
  // The node the cursor stands on (for List::remove(ListItem<T>*)).
  ListItem<T>* get_cursor() const { return current_; }

  // Moves to the following node: 1, or 0 (and off the end) at the tail.
  int next() {
    if (!current_) return 0;
    current_ = current_->next;
    return current_ ? 1 : 0;
  }
  // Moves to the preceding node: 1, or 0 (and off the end) at the head.
  int prev() {
    if (!current_) return 0;
    current_ = current_->prev;
    return current_ ? 1 : 0;
  }

 private:
  ListItem<T>* current_ = nullptr;
};

}  // namespace tessal
