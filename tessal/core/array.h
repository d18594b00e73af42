// Array<T>: exactly sized block of owned element pointers, O(1) indexing, and
// a reallocation (O(n)) on every insert or remove; OrderedArray<T> keeps order.
#pragma once

#include <algorithm>
#include <memory>

namespace tessal {

template <class T> class OrderedArray;

// Elements are identified by pointer identity. The array owns its elements:
// clearAll() and the destructor delete them. Deep copies need T::clone().
template <class T>
class Array {
 public:
  Array() : items_(new T*[0]) {}
  Array(const Array& other) : Array() { copy_elements_of(other); }
  Array& operator=(const Array& other) {
    if (this != &other) {
      clearAll();
      copy_elements_of(other);
    }
    return *this;
  }
  ~Array() { clearAll(); }

  T* addFirst(T* t) { return insert_at(0, t); }
  T* addLast(T* t) { return insert_at(count_, t); }
  T* add(T* t) { return addLast(t); }

  // Inserts x before y; appends when y is absent.
  T* insertBefore(T* x, T* y) {
    const int i = index(y);
    return insert_at(i < 0 ? count_ : static_cast<unsigned>(i), x);
  }
  // Inserts x after y; appends when y is the last element or absent.
  T* insertAfter(T* x, T* y) {
    const int i = index(y);
    return insert_at(i < 0 ? count_ : static_cast<unsigned>(i) + 1, x);
  }

  // Removes the first slot holding t; returns t (not deleted) or null.
  T* remove(T* t) {
    const int i = index(t);
    return i < 0 ? nullptr : remove(static_cast<unsigned>(i));
  }
  // Removes the element at i and returns it (not deleted); null if out of range.
  T* remove(unsigned i) {
    if (i >= count_) return nullptr;
    T* removed = items_[i];
    std::unique_ptr<T*[]> block(new T*[count_ - 1]);
    std::copy(items_.get(), items_.get() + i, block.get());
    std::copy(items_.get() + i + 1, items_.get() + count_, block.get() + i);
    items_ = std::move(block);
    --count_;
    return removed;
  }
  T* removeFirst() { return count_ ? remove(0u) : nullptr; }
  // Keeps the storage block; only the count shrinks.
  T* removeLast() { return count_ ? items_[--count_] : nullptr; }

  T* getNth(int i) const { return in_range(i) ? items_[i] : nullptr; }
  // No bounds check.
  T*& operator[](int i) { return items_[i]; }
  T* operator[](int i) const { return items_[i]; }
  T* first() const { return count_ ? items_[0] : nullptr; }
  T* last() const { return count_ ? items_[count_ - 1] : nullptr; }

  int index(const T* t) const {
    for (unsigned i = 0; i < count_; ++i)
      if (items_[i] == t) return static_cast<int>(i);
    return -1;
  }
  int size() const { return static_cast<int>(count_); }
  bool empty() const { return count_ == 0; }

  // Deletes the element at i and stores x there; null if i is out of range.
  T* overwriteNth(int i, T* x) {
    if (!in_range(i)) return nullptr;
    if (items_[i] != x) {
      delete items_[i];
      items_[i] = x;
    }
    return x;
  }

  // Removes and deletes up to n elements from the end; returns how many.
  int trim(int n) {
    int deleted = 0;
    while (deleted < n && count_) {
      delete items_[--count_];
      ++deleted;
    }
    return deleted;
  }

  // Forgets all elements without deleting them.
  void clear() {
    items_.reset(new T*[0]);
    count_ = 0;
  }
  // Sets slot i to null without deleting its element; the count is unchanged.
  void clear(int i) {
    if (in_range(i)) items_[i] = nullptr;
  }
  // Deletes every non-null element and empties the array.
  void clearAll() {
    for (unsigned i = 0; i < count_; ++i) delete items_[i];
    clear();
  }

  // A new array holding a clone of every element, in order.
  Array* clone() const { return new Array(*this); }

 private:
  friend class OrderedArray<T>;

  bool in_range(int i) const { return i >= 0 && static_cast<unsigned>(i) < count_; }

  T* insert_at(unsigned i, T* t) {
    std::unique_ptr<T*[]> block(new T*[count_ + 1]);
    std::copy(items_.get(), items_.get() + i, block.get());
    block[i] = t;
    std::copy(items_.get() + i, items_.get() + count_, block.get() + i + 1);
    items_ = std::move(block);
    ++count_;
    return t;
  }

  // Appends a clone of each element of `other`; null slots stay null.
  void copy_elements_of(const Array& other) {
    std::unique_ptr<T*[]> block(new T*[count_ + other.count_]);
    std::copy(items_.get(), items_.get() + count_, block.get());
    for (unsigned i = 0; i < other.count_; ++i)
      block[count_ + i] = other.items_[i] ? static_cast<T*>(other.items_[i]->clone()) : nullptr;
    items_ = std::move(block);
    count_ += other.count_;
  }

  std::unique_ptr<T*[]> items_;
  unsigned count_ = 0;
};

// Array kept in ascending order of T's <, > and ==. Owns its elements.
template <class T>
class OrderedArray {
 public:
  OrderedArray() = default;
  OrderedArray(const OrderedArray&) = default;
  OrderedArray& operator=(const OrderedArray&) = default;

  // Inserts x before the first element e with x < e (after equal elements).
  T* addBegin(T* x) {
    for (int i = 0; i < array_.size(); ++i)
      if (*x < *array_[i]) return array_.insert_at(static_cast<unsigned>(i), x);
    return array_.addLast(x);
  }
  // Scans from the end and inserts x after the first element e with x > e
  // (before equal elements); cheap for elements arriving in ascending order.
  T* addEnd(T* x) {
    for (int i = array_.size() - 1; i >= 0; --i)
      if (*x > *array_[i]) return array_.insert_at(static_cast<unsigned>(i) + 1, x);
    return array_.addFirst(x);
  }
  T* add(T* x) { return addEnd(x); }
  // As addBegin(), unless an equal element exists: then x is deleted and
  // null returned.
  T* addUnique(T* x) {
    for (int i = 0; i < array_.size(); ++i) {
      if (*x == *array_[i]) {
        delete x;
        return nullptr;
      }
    }
    return addBegin(x);
  }

  T* remove(T* t) { return array_.remove(t); }
  T* remove(unsigned i) { return array_.remove(i); }
  T* removeFirst() { return array_.removeFirst(); }
  T* removeLast() { return array_.removeLast(); }
  T* getNth(int i) const { return array_.getNth(i); }
  T*& operator[](int i) { return array_[i]; }
  T* operator[](int i) const { return array_[i]; }
  T* first() const { return array_.first(); }
  T* last() const { return array_.last(); }
  int index(const T* t) const { return array_.index(t); }
  int size() const { return array_.size(); }
  bool empty() const { return array_.empty(); }
  // Does not restore the order.
  T* overwriteNth(int i, T* x) { return array_.overwriteNth(i, x); }
  int trim(int n) { return array_.trim(n); }
  void clear() { array_.clear(); }
  void clear(int i) { array_.clear(i); }
  void clearAll() { array_.clearAll(); }
  OrderedArray* clone() const { return new OrderedArray(*this); }

 private:
  Array<T> array_;
};

}  // namespace tessal
