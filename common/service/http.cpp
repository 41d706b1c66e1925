#include "service/http.h"

#include "secret/scrub.h"

namespace orvane::service {

std::string logErr(const std::optional<base::Error>& err) {
  return err ? secret::ScrubText(err->message()) : std::string();
}

}  // namespace orvane::service
