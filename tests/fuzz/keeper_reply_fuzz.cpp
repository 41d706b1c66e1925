// A pass's reply as the keeper reads it: whatever the bytes, the reader answers without
// throwing, and what it accepts has the shape the keeper then relies on.
#include "fuzz/fuzz_env.h"
#include "headless/keeper/pass_reply.h"
#include "headless/keeper/protocol.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = keeper::ReadPassReply(fuzz::AsText(data, size));
  if (!reply) return 0;
  if (reply->settings && !reply->settings->is_object()) fuzz::Violated("settings accepted that are not an object");
  if (reply->carried) {
    if (!reply->carried->is_object()) fuzz::Violated("carried accepted that is not an object");
    if (reply->carried->contains(keeper::kStatus) && !(*reply->carried)[keeper::kStatus].is_object()) {
      fuzz::Violated("a carried status accepted that is not an object");
    }
    // What the keeper does with a carried status when asked for it.
    keeper::Json status = reply->carried->contains(keeper::kStatus) ? (*reply->carried)[keeper::kStatus] : keeper::Json::object();
    status[keeper::kRunning] = true;
    (void)status.dump(-1, ' ', false, keeper::Json::error_handler_t::replace);
  }
  return 0;
}
