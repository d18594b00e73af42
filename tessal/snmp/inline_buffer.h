// InlineBuffer: a growable array of plain values, N of them inside the object,
// heap only beyond that; copy = one memcpy. Secure wipes every octet it drops.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace tessal::detail {

// `Size` counts elements (inline and on the heap); a narrow one keeps small
// buffers small. The heap pointer shares the bytes of the inline storage.
template <typename T, std::size_t N, bool Secure, typename Size = std::uint32_t>
class InlineBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "InlineBuffer holds plain values only");
  static_assert(N * sizeof(T) >= sizeof(T*), "the inline storage also holds the heap pointer");
  static_assert(N <= std::numeric_limits<Size>::max(), "Size must count the inline elements");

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

  T* data() noexcept { return on_heap() ? heap_ : inline_; }
  const T* data() const noexcept { return on_heap() ? heap_ : inline_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Replaces the content; `src` may point into this buffer.
  void assign(const T* src, std::size_t n) {
    if (n > capacity()) {
      T* bigger = allocate(n);
      if (n) std::memcpy(bigger, src, n * sizeof(T));
      release();
      heap_ = bigger;
      capacity_ = static_cast<Size>(n);
      size_ = static_cast<Size>(n);
      return;
    }
    if (n) std::memmove(data(), src, n * sizeof(T));
    wipe(data() + n, size_ > n ? size_ - n : 0);
    size_ = static_cast<Size>(n);
  }

  // Appends `n` elements; `src` must not point into this buffer.
  void append(const T* src, std::size_t n) {
    if (n == 0) return;
    reserve(size_ + n);
    std::memcpy(data() + size_, src, n * sizeof(T));
    size_ = static_cast<Size>(size_ + n);
  }

  void push_back(const T& value) {
    if (size_ == capacity()) reserve(size_ < N ? N : std::size_t{size_} * 2);
    data()[size_++] = value;
  }

  // Drops elements from the end so that `n` remain (no-op if n >= size()).
  void truncate(std::size_t n) noexcept {
    if (n >= size_) return;
    wipe(data() + n, size_ - n);
    size_ = static_cast<Size>(n);
  }

  void clear() noexcept { truncate(0); }

  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    T* bigger = allocate(n);
    if (size_) std::memcpy(bigger, data(), size_ * sizeof(T));
    const Size keep = size_;
    release();
    heap_ = bigger;
    capacity_ = static_cast<Size>(n);
    size_ = keep;
  }

  std::size_t capacity() const noexcept { return capacity_; }

 private:
  // The content lives on the heap exactly when the capacity exceeds N.
  bool on_heap() const noexcept { return capacity_ > N; }

  static T* allocate(std::size_t n) {
    if (n > std::numeric_limits<Size>::max()) throw std::length_error("InlineBuffer: too many elements");
    return new T[n];
  }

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
    if (on_heap()) delete[] heap_;
    capacity_ = static_cast<Size>(N);
    size_ = 0;
  }

  // Moves the content of `other` (which becomes empty) into this empty buffer.
  void take(InlineBuffer& other) noexcept {
    if (other.on_heap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      size_ = other.size_;
    } else {
      if (other.size_) std::memcpy(inline_, other.inline_, other.size_ * sizeof(T));
      size_ = other.size_;
      wipe(other.inline_, other.size_);
    }
    other.capacity_ = static_cast<Size>(N);
    other.size_ = 0;
  }

  union {
    T inline_[N];
    T* heap_;  // when on_heap()
  };
  Size size_ = 0;
  Size capacity_ = static_cast<Size>(N);
};

}  // namespace tessal::detail
