// In a tree built for fuzzing, the programs that are not fuzzers (the unit tests, their
// helpers) still carry g++'s coverage calls; here they go nowhere. The sanitizer runtime
// takes the integer compares. Weak, so that a fuzzer's own handlers (coverage_bridge.cpp,
// libFuzzer's runtime) win.
extern "C" {
__attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
__attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
