// Test helper: saves two records in turn until it is killed. $APPDATA names the directory.
#include "config/sample_config.h"
#include "config/store.h"

int main() {
  const auto a = orvane::testing::SampleConfig();
  const auto b = orvane::testing::SecondSampleConfig();
  for (unsigned i = 0;; ++i) {
    auto c = i % 2 ? b : a;
    if (!c.Save()) return 1;
  }
}
