// The Windows test binaries' entry point. Under wine a crash can end a process with exit
// code 0, so a fault ends it here with a code of its own, and only a run that prints
// GoogleTest's summary line and exits 0 counts as passed (scripts/windows checks both).
#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

LONG WINAPI endOnFault(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "\nFATAL: unhandled exception 0x%08lx at %p\n",
               info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(endOnFault);
  // No error dialogs: a test that crashes must end, not wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
