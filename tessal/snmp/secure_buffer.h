// Byte buffers for key material, wiped with OPENSSL_cleanse when destroyed,
// reassigned or cleared. Cost: SecureBuffer one heap block, SecureArray none.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

namespace tessal {

// A heap buffer whose size is fixed until the next assign(). It never grows
// in place, so no stale copy of a key is left behind by a reallocation.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(std::size_t size) { allocate(size); }
  SecureBuffer(const unsigned char* data, std::size_t size) { assign(data, size); }
  SecureBuffer(const SecureBuffer& other) { assign(other.data(), other.size()); }
  SecureBuffer(SecureBuffer&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_) {
    other.size_ = 0;
  }
  SecureBuffer& operator=(const SecureBuffer& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  SecureBuffer& operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = std::move(other.data_);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }
  ~SecureBuffer() { clear(); }

  // Replaces the content with a copy of `size` octets (zeroes if data is null).
  void assign(const unsigned char* data, std::size_t size) {
    std::unique_ptr<unsigned char[]> fresh(size ? new unsigned char[size]() : nullptr);
    if (data != nullptr && size != 0) std::memcpy(fresh.get(), data, size);
    clear();
    data_ = std::move(fresh);
    size_ = size;
  }
  // Wipes and frees the content; the buffer becomes empty.
  void clear() {
    if (data_) OPENSSL_cleanse(data_.get(), size_);
    data_.reset();
    size_ = 0;
  }

  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Constant-time comparison of content (the lengths are not secret).
  bool equals(const unsigned char* data, std::size_t size) const {
    if (size != size_) return false;
    return size == 0 || CRYPTO_memcmp(data_.get(), data, size) == 0;
  }

 private:
  void allocate(std::size_t size) { assign(nullptr, size); }

  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

// A fixed-size stack array for intermediate keys and digests.
template <std::size_t N>
class SecureArray {
 public:
  SecureArray() { bytes_.fill(0); }
  SecureArray(const SecureArray&) = delete;
  SecureArray& operator=(const SecureArray&) = delete;
  ~SecureArray() { OPENSSL_cleanse(bytes_.data(), N); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  unsigned char& operator[](std::size_t i) { return bytes_[i]; }
  const unsigned char& operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::array<unsigned char, N> bytes_;
};

}  // namespace tessal
