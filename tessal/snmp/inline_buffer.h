// InlineBuffer: a growable array of plain values, N of them inside the object,
// heap only beyond that; copy = one memcpy. Secure wipes every octet it drops.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace tessal::detail {

template <typename T, std::size_t N, bool Secure>
class InlineBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "InlineBuffer holds plain values only");

 public:
  // User-provided so that `const` objects may be default-initialized; the
  // inline storage is left unwritten until used.
  InlineBuffer() noexcept {}  // NOLINT(modernize-use-equals-default)
  InlineBuffer(const InlineBuffer& other) { assign(other.data(), other.size()); }
  InlineBuffer(InlineBuffer&& other) noexcept { take(other); }
  InlineBuffer& operator=(const InlineBuffer& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  InlineBuffer& operator=(InlineBuffer&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~InlineBuffer() { release(); }

  T* data() noexcept { return heap_ ? heap_.get() : inline_; }
  const T* data() const noexcept { return heap_ ? heap_.get() : inline_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Replaces the content; `src` may point into this buffer.
  void assign(const T* src, std::size_t n) {
    if (n > capacity()) {
      std::unique_ptr<T[]> bigger(new T[n]);
      if (n) std::memcpy(bigger.get(), src, n * sizeof(T));
      release();
      heap_ = std::move(bigger);
      capacity_ = n;
      size_ = n;
      return;
    }
    if (n) std::memmove(data(), src, n * sizeof(T));
    wipe(data() + n, size_ > n ? size_ - n : 0);
    size_ = n;
  }

  // Appends `n` elements; `src` must not point into this buffer.
  void append(const T* src, std::size_t n) {
    if (n == 0) return;
    reserve(size_ + n);
    std::memcpy(data() + size_, src, n * sizeof(T));
    size_ += n;
  }

  void push_back(const T& value) {
    if (size_ == capacity()) reserve(size_ < N ? N : size_ * 2);
    data()[size_++] = value;
  }

  // Drops elements from the end so that `n` remain (no-op if n >= size()).
  void truncate(std::size_t n) noexcept {
    if (n >= size_) return;
    wipe(data() + n, size_ - n);
    size_ = n;
  }

  void clear() noexcept { truncate(0); }

  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    std::unique_ptr<T[]> bigger(new T[n]);
    if (size_) std::memcpy(bigger.get(), data(), size_ * sizeof(T));
    const std::size_t keep = size_;
    release();
    heap_ = std::move(bigger);
    capacity_ = n;
    size_ = keep;
  }

  std::size_t capacity() const noexcept { return heap_ ? capacity_ : N; }

 private:
  static void wipe(T* p, std::size_t n) noexcept {
    if constexpr (Secure) {
      if (n) OPENSSL_cleanse(p, n * sizeof(T));
    } else {
      (void)p;
      (void)n;
    }
  }

  // Wipes and frees everything; the buffer is empty and inline afterwards.
  void release() noexcept {
    wipe(data(), size_);
    heap_.reset();
    capacity_ = N;
    size_ = 0;
  }

  // Moves the content of `other` (which becomes empty) into this empty buffer.
  void take(InlineBuffer& other) noexcept {
    if (other.heap_) {
      heap_ = std::move(other.heap_);
      capacity_ = other.capacity_;
      size_ = other.size_;
    } else {
      if (other.size_) std::memcpy(inline_, other.inline_, other.size_ * sizeof(T));
      size_ = other.size_;
      wipe(other.inline_, other.size_);
    }
    other.capacity_ = N;
    other.size_ = 0;
  }

  T inline_[N];
  std::unique_ptr<T[]> heap_;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace tessal::detail
