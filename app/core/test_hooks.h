// Test and benchmark hooks (…ForTesting functions, ZEB_TEST_*/ZEB_BENCH_* variables) are
// compiled only where ZEB_HOOKS is 1: the build used by tests and benchmarks. The installed
// program is built with ZEB_HOOKS=0 and carries none of them.
#pragma once

#ifndef ZEB_HOOKS
#define ZEB_HOOKS 1
#endif
