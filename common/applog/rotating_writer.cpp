/*
 * Appends bytes to a live file and keeps a bounded set of numbered older files beside it. Open()
 * returns a writer only once the live file is open; after that Write() does everything under the
 * mutex, reopening, rotating, appending and counting in that order. The private helpers take no
 * lock themselves and rely on Write() holding it, or on Open() being the sole user so far.
 */
#include "applog/rotating_writer.h"

#include "platform/platform.h"

namespace orvane::applog {

base::Result<std::unique_ptr<RotatingWriter>> RotatingWriter::Open(std::string dir,
                                                                   std::string name) {
  // Plain new, because make_unique cannot reach the private constructor.
  std::unique_ptr<RotatingWriter> w(new RotatingWriter(std::move(dir), std::move(name)));
  if (auto r = w->openExistingOrNew(); !r) return base::Fail(r.error());
  return w;
}

RotatingWriter::~RotatingWriter() = default;

std::string RotatingWriter::path(int generation) const {
  std::string p = platform::JoinPath(dir_, name_);
  if (generation > 0) p += "." + std::to_string(generation);
  return p;
}

base::Result<> RotatingWriter::openExistingOrNew() {
  auto f = platform::OutputFile::Open(path(0), platform::OutputFile::Mode::Append);
  if (!f) return base::Fail(f.error());
  // An existing file counts towards the limit from its present size, so restarts do not let it
  // grow past it.
  written_ = f->initialSize();
  file_ = std::move(*f);
  return {};
}

// The live file is closed before it is renamed, as Windows may refuse to rename an open file.
// Renames run from the oldest down (4 to 5, then 3 to 4, at last 0 to 1), so each target name has
// already been vacated.
base::Result<> RotatingWriter::rotateLocked() {
  file_.reset();
  (void)platform::RemoveFile(path(kGenerations));
  // A missing generation is skipped: its rename fails and changes nothing.
  for (int n = kGenerations - 1; n >= 0; --n) (void)platform::RenameFile(path(n), path(n + 1));
  return openExistingOrNew();
}

base::Result<size_t> RotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // Empty after a rotation that could not open its new file; each later write tries again.
  if (!file_) {
    if (auto r = openExistingOrNew(); !r) return base::Fail(r.error());
  }
  if (written_ + static_cast<int64_t>(bytes.size()) > kRotateLimit) {
    if (auto r = rotateLocked(); !r) return base::Fail(r.error());
  }
  size_t done = 0;
  auto w = file_->Write(bytes, &done);
  // Counted before the error check, since a failed write may still have put some bytes in the
  // file.
  written_ += static_cast<int64_t>(done);
  if (!w) return base::Fail(w.error());
  return done;
}

}  // namespace orvane::applog
