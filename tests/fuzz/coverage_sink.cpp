// In a tree built for fuzzing, the programs that are not fuzzers (the unit tests, their
// helpers) still carry g++'s edge calls; here they go nowhere. Fuzzers wrap the symbol to
// coverage_bridge.cpp instead.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
