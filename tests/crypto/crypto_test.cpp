// Known answers for the crypto seam, so that every implementation of it agrees.
#include "crypto/crypto.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace orvane::crypto {
namespace {

// Checks digests, sealing, random bytes and message authentication codes, mostly against fixed hex
// answers that an implementation must match byte for byte. The inputs are fixed too, so a mismatch
// points at the algorithm or at how its output is laid out. The helper here writes the high nibble
// first and takes bytes as unsigned, so 0xe3 indexes digits 14 and 3 and never a negative offset.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
  struct Case {
    std::vector<std::string> pieces;
    const char* want;
  } cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    Sha256 d;
    // The empty piece must leave the running state alone. With no pieces this never runs, and the
    // digest is that of the empty message.
    for (const auto& p : c.pieces) d.Update(p);
    auto hex = d.HexDigest();
    ASSERT_TRUE(hex) << hex.error().message();
    EXPECT_EQ(*hex, c.want);
  }
}

// The GCM specification's test cases 13 and 14 (AES-256, zero key and nonce).
TEST(AesGcm, KnownAnswersAndRefusals) {
  const std::string key(32, '\0'), nonce(12, '\0');
  auto empty = AesGcmSeal(key, nonce, "");
  ASSERT_TRUE(empty) << empty.error().message();
  // Nothing is encrypted, so the output is the 16-byte tag alone, 32 hex digits.
  EXPECT_EQ(hex(*empty), "530f8afbc74536b9a963b4f1c4cb738b");
  auto block = AesGcmSeal(key, nonce, std::string(16, '\0'));
  ASSERT_TRUE(block);
  // Ciphertext first, then the tag: 16 + 16 bytes, 64 hex digits.
  EXPECT_EQ(hex(*block), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  auto opened = AesGcmOpen(key, nonce, *block);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, std::string(16, '\0'));
  std::string tampered = *block;
  // One flipped bit in the ciphertext keeps the length right, so only the tag can give it away.
  tampered[3] ^= 1;
  // The other two inputs, 10 and 0 bytes, are shorter than a tag and must fail with the same
  // message.
  for (const auto& bad : {tampered, block->substr(0, 10), std::string()}) {
    auto r = AesGcmOpen(key, nonce, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cipher: message authentication failed");
  }
  EXPECT_FALSE(AesGcmSeal("short", nonce, "x"));
}

TEST(RandomBytes, LengthAndVariety) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two honest draws of 256 bits practically never match, so equality means a constant source.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(RandomBytes(0)->size(), 0u);
}

// RFC 4231's test cases 1 and 2, and an empty message (Feishu signs one).
TEST(HmacSha256, KnownAnswers) {
  auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
  };
  auto one = HmacSha256(std::string(20, '\x0b'), "Hi There");
  ASSERT_TRUE(one);
  EXPECT_EQ(hex(*one), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  auto two = HmacSha256("Jefe", "what do ya want for nothing?");
  ASSERT_TRUE(two);
  EXPECT_EQ(hex(*two), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  auto empty = HmacSha256("key", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(hex(*empty), "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0");
}

}  // namespace
}  // namespace orvane::crypto
