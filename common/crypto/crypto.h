// The few cryptographic primitives the core uses, behind one interface: random bytes,
// SHA-256, HMAC-SHA256 (the robots' signatures) and AES-256-GCM. One implementation per platform (openssl/ here).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::crypto {

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// `n` bytes from the system's secure random source.
[[nodiscard]] base::Result<std::string> RandomBytes(size_t n);

// SHA-256 of bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits, or an error when the system's hashing
  // failed at any step; nothing more may be added after.
  [[nodiscard]] base::Result<std::string> HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-SHA256 of `message` under `key`: the 32 raw bytes.
[[nodiscard]] base::Result<std::string> HmacSha256(std::string_view key, std::string_view message);

// AES-256-GCM with a 32-byte key and a 12-byte nonce: the ciphertext followed by the 16-byte
// tag, and back. Opening fails with "cipher: message authentication failed" for anything
// that was not sealed with that key and nonce.
[[nodiscard]] base::Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                                                   std::string_view plain);
[[nodiscard]] base::Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                                                   std::string_view sealed);

}  // namespace orvane::crypto
