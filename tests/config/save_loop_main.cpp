// Test helper for the settings-file tests. $APPDATA names the directory.
//   (no arguments)       saves two records in turn until it is killed
//   add-to-ttl N         N times: in one turn at the file, load it, add 1 to the TTL, save
//   seal OUT-PREFIX I    seals "token I" and writes the sealed text to OUT-PREFIX followed by I
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/sample_config.h"
#include "config/store.h"
#include "secret/seal.h"

int main(int argc, char** argv) {
  using namespace orvane;
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "add-to-ttl" && argc == 3) {
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      auto turn = config::EditTurn::Take();
      if (!turn) return 1;
      auto c = config::Load();
      if (!c) return 1;
      c->TTL += 1;
      if (!c->Save()) return 1;
    }
    return 0;
  }
  if (mode == "seal" && argc == 3) {
    // argv[2] ends with the helper's number, which the sealed text carries.
    std::string out = argv[2];
    std::string n = out.substr(out.find_last_not_of("0123456789") + 1);
    secret::SetPlatformProtectionDisabledForTesting(true);
    auto sealed = secret::Seal("token " + n);
    if (!sealed) return 1;
    std::ofstream(out) << *sealed;
    return 0;
  }
  const auto a = orvane::testing::SampleConfig();
  const auto b = orvane::testing::SecondSampleConfig();
  for (unsigned i = 0;; ++i) {
    auto c = i % 2 ? b : a;
    if (!c.Save()) return 1;
  }
}
