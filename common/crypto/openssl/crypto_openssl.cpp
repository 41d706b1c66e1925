// The crypto seam over OpenSSL's EVP interface.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "crypto/crypto.h"

namespace orvane::crypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The init calls take bare pointers and read 32 and 12 bytes whatever the views hold, so the sizes
// are checked first. Twelve bytes is OpenSSL's default GCM nonce length, so it need not be set.
// `encrypt` fixes the direction for the context's whole life.
base::Result<CipherCtx> gcmContext(std::string_view key, std::string_view nonce, bool encrypt) {
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return base::Fail("crypto/aes: wrong key or nonce size");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return base::Fail("crypto/aes: cannot allocate cipher");
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce))
                   : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce));
  if (ok != 1) return base::Fail("crypto/aes: cannot set up AES-256-GCM");
  return ctx;
}

}  // namespace

base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes can return 0 or -1 on failure, so only 1 counts as success.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return base::Fail("crypto/rand: random source failed");
  }
  return out;
}

// Carries the digest context between calls; `failed` also covers a context that could not be
// allocated, which keeps the later calls from using a null one.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->failed = !state_->md || EVP_DigestInit_ex(state_->md.get(), EVP_sha256(), nullptr) != 1;
}
Sha256::~Sha256() = default;

// After a failure further pieces are ignored, and HexDigest reports the error.
void Sha256::Update(std::string_view bytes) {
  if (!state_->failed) state_->failed = EVP_DigestUpdate(state_->md.get(), bytes.data(), bytes.size()) != 1;
}

base::Result<std::string> Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (state_->failed || EVP_DigestFinal_ex(state_->md.get(), digest, &len) != 1) {
    return base::Fail("crypto/sha256: digest failed");
  }
  std::string hex;
  // The buffer has room for OpenSSL's largest digest; only the `len` bytes written are printed, 32
  // for SHA-256. Padding to two digits keeps the length at 64: byte 0x0a becomes "0a".
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

base::Result<std::string> HmacSha256(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The one-shot HMAC returns null on failure and otherwise sets `len` to 32.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytesOf(message), message.size(), mac, &len)) {
    return base::Fail("crypto/hmac: HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

base::Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain) {
  auto ctx = gcmContext(key, nonce, true);
  if (!ctx) return base::Fail(ctx.error());
  std::string out(plain.size() + kGcmTagSize, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // The order matters: the tag exists only after the final step. With 5 bytes of plaintext, the
  // update sets `len` to 5, the final step adds nothing in GCM, and the tag fills bytes 5 to 20.
  if (EVP_EncryptUpdate(ctx->get(), buf, &len, bytesOf(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx->get(), buf + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, buf + plain.size()) != 1) {
    return base::Fail("crypto/aes: encryption failed");
  }
  return out;
}

base::Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
  // Keeps the length subtraction below from wrapping; a bare 16-byte tag passes and opens to an
  // empty text.
  if (sealed.size() < kGcmTagSize) return base::Fail("cipher: message authentication failed");
  auto ctx = gcmContext(key, nonce, false);
  if (!ctx) return base::Fail(ctx.error());
  size_t cipherLen = sealed.size() - kGcmTagSize;
  std::string plain(cipherLen, '\0');
  // Copied because the control call takes a non-const pointer.
  std::string tag(sealed.substr(cipherLen));
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The update already writes plaintext that is not yet verified. The tag must be set before the
  // final step, which compares it, and `plain` is returned only once that has succeeded.
  if (EVP_DecryptUpdate(ctx->get(), out, &len, bytesOf(sealed), static_cast<int>(cipherLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), out + len, &len) != 1) {
    return base::Fail("cipher: message authentication failed");
  }
  return plain;
}

}  // namespace orvane::crypto
