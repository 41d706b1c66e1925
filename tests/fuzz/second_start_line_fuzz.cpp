// The second-start door's line, arriving in pieces (the input split at 0xff bytes): what is
// delivered is the bytes before the first line feed, at most 256, however they were cut.
#include <string>

#include "fuzz/fuzz_env.h"
#include "platform/platform.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  platform::LineAssembler line(256);
  std::string whole;
  bool complete = false;
  for (size_t start = 0; start <= text.size();) {
    size_t cut = text.find('\xff', start);
    std::string_view piece = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    whole.append(piece);
    complete = line.Add(piece);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  std::string want = whole.substr(0, std::min(whole.find('\n'), size_t{256}));
  if (line.line() != want) fuzz::Violated("the line is not the bytes before the first line feed");
  if (complete != (whole.find('\n') != std::string::npos || whole.size() >= 256)) fuzz::Violated("completion misjudged");
  return 0;
}
