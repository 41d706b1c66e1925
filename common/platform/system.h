// Inside platform/: what each system's implementation provides to the shared part
// (platform.cpp). Not for callers of the platform interface.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvane::platform::detail {

// WriteFileAtomic's work for one writer: the caller has made the other writers of `path`
// in this process wait.
[[nodiscard]] base::Result<> ReplaceContents(const std::string& path, std::string_view bytes, unsigned mode,
                                             AtomicStep* failedStep);
// CreateFileOnce's work, likewise.
[[nodiscard]] base::Result<bool> CreateOnce(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace orvane::platform::detail
