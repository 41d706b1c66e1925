// Hands g++'s -fsanitize-coverage=trace-pc edges to libFuzzer. libFuzzer 14 only counts
// inline 8-bit counters (clang's -fsanitize=fuzzer); g++ emits a call per edge instead. The
// link wraps those calls to the function below, which hashes the caller's address into a
// counter table registered with libFuzzer. Compares (trace-cmp) go to libFuzzer directly.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);
}

namespace {

constexpr size_t kCounters = 1 << 16;
uint8_t counters[kCounters];
// One (pseudo PC, flags) pair per counter, which libFuzzer expects beside the counters.
uintptr_t pcTable[2 * kCounters];

struct Register {
  Register() {
    for (size_t i = 0; i < kCounters; ++i) pcTable[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pcTable, pcTable + 2 * kCounters);
  }
} registerCounters __attribute__((init_priority(101)));

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__wrap___sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t h = (pc ^ (pc >> 15)) * 0x9E3779B1u;
  ++counters[(h >> 8) & (kCounters - 1)];
}

// g++ also reports floating-point compares, which libFuzzer has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
