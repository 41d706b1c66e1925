// The crypto seam over Windows' CNG (BCrypt): the system's own primitives, nothing shipped.
#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include "crypto/crypto.h"

namespace orvane::crypto {

namespace {

// NTSTATUS is signed: success and informational codes are zero or positive, warnings and errors
// have the top bit set and so read as negative. STATUS_AUTH_TAG_MISMATCH, 0xC000A002, is one of
// the negative ones.
bool succeeded(NTSTATUS s) { return s >= 0; }

// CNG declares even its input buffers as non-const, hence the cast. The pointer borrows the view's
// bytes, so they must outlive its use.
PUCHAR bytesOf(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// An algorithm provider, opened once per process and kept: opening one is slow.
BCRYPT_ALG_HANDLE provider(LPCWSTR algorithm, bool gcm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) return nullptr;
  // The chaining mode must be set on the provider before a key is made from it, because keys take
  // the mode over. The size is in bytes with the terminator: 15 wide characters and the null make
  // 32.
  if (gcm && !succeeded(BCryptSetProperty(h, BCRYPT_CHAINING_MODE,
                                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                          sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
    // A provider left without GCM would give keys of another mode, so it is closed rather than
    // returned.
    BCryptCloseAlgorithmProvider(h, 0);
    return nullptr;
  }
  return h;
}

// The static is initialised once, even when threads arrive together. A null from a failed opening
// is kept as well, so later calls fail without trying again.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM, false);
  return h;
}

// The HMAC flag can only be given when the provider is opened, so keyed hashes need a provider
// apart from the plain SHA-256 one.
BCRYPT_ALG_HANDLE hmacSha256Provider() {
  static BCRYPT_ALG_HANDLE h = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      return BCRYPT_ALG_HANDLE(nullptr);
    }
    return opened;
  }();
  return h;
}

BCRYPT_ALG_HANDLE aesGcmProvider() {
  static BCRYPT_ALG_HANDLE h = provider(BCRYPT_AES_ALGORITHM, true);
  return h;
}

// Owns a key handle, so that every return path destroys it. Pass it by reference: a copy would
// destroy the same handle twice.
struct KeyHandle {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~KeyHandle() {
    if (h) BCryptDestroyKey(h);
  }
};

// Fills `key` for one seal or open. The key's length would otherwise select the AES variant, with
// 16 bytes giving AES-128, so anything but 32 is refused here. The nonce is only measured; gcmInfo
// hands it over.
base::Result<> gcmKey(KeyHandle& key, std::string_view secret, std::string_view nonce) {
  if (secret.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return base::Fail("crypto/aes: wrong key or nonce size");
  BCRYPT_ALG_HANDLE alg = aesGcmProvider();
  if (!alg) return base::Fail("crypto/aes: AES-256-GCM is not available");
  if (!succeeded(BCryptGenerateSymmetricKey(alg, &key.h, nullptr, 0, bytesOf(secret),
                                            static_cast<ULONG>(secret.size()), 0))) {
    return base::Fail("crypto/aes: cannot set up AES-256-GCM");
  }
  return {};
}

// The result holds pointers, not copies: nonce and tag buffer must stay alive until the cipher
// call returns. Sealing writes the tag there, opening reads it. The macro zeroes the rest, so no
// associated data is authenticated.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcmInfo(std::string_view nonce, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytesOf(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = tag;
  info.cbTag = kGcmTagSize;
  return info;
}

}  // namespace

base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // The null algorithm handle is valid only together with the system-preferred flag.
  if (n > 0 && !succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return base::Fail("crypto/rand: random source failed");
  }
  return out;
}

// `failed` stays set once any step has failed, so a caller need check only HexDigest.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE alg = sha256Provider();
  state_->failed = !alg || !succeeded(BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0, 0));
}
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  if (!state_->failed) {
    state_->failed = !succeeded(BCryptHashData(state_->hash, bytesOf(bytes), static_cast<ULONG>(bytes.size()), 0));
  }
}

// Finishing uses up the hash object, so a digest can be taken once.
base::Result<std::string> Sha256::HexDigest() {
  unsigned char digest[32];
  if (state_->failed || !succeeded(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
    return base::Fail("crypto/sha256: digest failed");
  }
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

base::Result<std::string> HmacSha256(std::string_view key, std::string_view message) {
  BCRYPT_ALG_HANDLE alg = hmacSha256Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char mac[32];
  // The chain stops at the first failure, and the hash made so far is destroyed below in either
  // case. The key goes in at creation, which the HMAC provider allows.
  bool ok = alg && succeeded(BCryptCreateHash(alg, &hash, nullptr, 0, bytesOf(key), static_cast<ULONG>(key.size()), 0)) &&
            succeeded(BCryptHashData(hash, bytesOf(message), static_cast<ULONG>(message.size()), 0)) &&
            succeeded(BCryptFinishHash(hash, mac, sizeof mac, 0));
  if (hash) BCryptDestroyHash(hash);
  if (!ok) return base::Fail("crypto/hmac: HMAC-SHA256 failed");
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

// The nonce is not part of the result: the caller must keep it for opening and must not use it
// twice with one key, which would break GCM.
base::Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain) {
  KeyHandle k;
  if (auto ok = gcmKey(k, key, nonce); !ok) return base::Fail(ok.error());
  std::string out(plain.size() + kGcmTagSize, '\0');
  auto* buf = reinterpret_cast<PUCHAR>(out.data());
  // The tag goes straight behind the ciphertext in the same buffer: 5 bytes of plaintext give 21
  // bytes, with the tag from offset 5.
  auto info = gcmInfo(nonce, buf + plain.size());
  ULONG written = 0;
  if (!succeeded(BCryptEncrypt(k.h, bytesOf(plain), static_cast<ULONG>(plain.size()), &info, nullptr, 0, buf,
                               static_cast<ULONG>(plain.size()), &written, 0))) {
    return base::Fail("crypto/aes: encryption failed");
  }
  return out;
}

base::Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
  // Without this check the subtraction below would wrap around. Exactly 16 bytes is valid input: a
  // tag over an empty text.
  if (sealed.size() < kGcmTagSize) return base::Fail("cipher: message authentication failed");
  KeyHandle k;
  if (auto ok = gcmKey(k, key, nonce); !ok) return base::Fail(ok.error());
  size_t cipherLen = sealed.size() - kGcmTagSize;
  std::string tag(sealed.substr(cipherLen));
  std::string plain(cipherLen, '\0');
  auto info = gcmInfo(nonce, reinterpret_cast<PUCHAR>(tag.data()));
  ULONG written = 0;
  // The tag is checked within this call; on a mismatch `plain` is dropped and the caller sees none
  // of it.
  if (!succeeded(BCryptDecrypt(k.h, bytesOf(sealed), static_cast<ULONG>(cipherLen), &info, nullptr, 0,
                               reinterpret_cast<PUCHAR>(plain.data()), static_cast<ULONG>(cipherLen), &written, 0))) {
    return base::Fail("cipher: message authentication failed");
  }
  return plain;
}

}  // namespace orvane::crypto
