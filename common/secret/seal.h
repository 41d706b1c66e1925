// Sealing of sensitive settings. A sealed value is the envelope text
// "orvane1:" + algorithm ("dpapi" or "gcm") + ":" + standard padded base64. Sealing prefers
// the platform's user-bound data protection and falls back to AES-256-GCM under a random
// per-user key in "secret.key" beside the configuration. A text without the prefix opens
// as itself, so plain values from older files stay readable.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::secret {

// Shared errors, compared by identity: "密文信封格式不正确" and "不支持的密文算法".
const base::Error& MalformedEnvelope();
const base::Error& UnknownAlgorithm();

// "" seals to "".
[[nodiscard]] base::Result<std::string> Seal(std::string_view plain);
[[nodiscard]] base::Result<std::string> Open(std::string_view stored);

// The key file's path (the data directory is created on the way).
[[nodiscard]] base::Result<std::string> keyFilePath();
// Another key file, for a settings file kept elsewhere (or a key handed over by systemd's
// credentials). Set once, before the first seal or open.
void UseKeyFile(std::string path);

// For tests of the fallback where the platform's protection works: while true, sealing
// treats it as failed. Opening is not affected.
void SetPlatformProtectionDisabledForTesting(bool disabled);

}  // namespace orvane::secret
