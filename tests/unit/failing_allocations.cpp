/*
 * Replaces every global form of operator new and delete shown here, so each allocation passes
 * through Allocate and each release goes to free. Allocate refuses sizes above g_above, or equal
 * to a nonzero g_exactly, and counts each refusal in g_failed. FailingAllocations sets both limits
 * while it lives and restores "no limit" when destroyed. The counter is never reset, so a test
 * compares Failed() before and after.
 */
#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_above{SIZE_MAX};
std::atomic<size_t> g_exactly{0};
std::atomic<size_t> g_failed{0};

void* Allocate(size_t size) noexcept {
  // A g_exactly of 0 never matches, because zero-size requests are excluded from that test.
  if (size > g_above.load() || (size != 0 && size == g_exactly.load())) {
    ++g_failed;
    return nullptr;
  }
  // A request for 0 bytes gets 1, so operator new still returns a distinct non-null pointer.
  return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace pictrim::test {

FailingAllocations::FailingAllocations(size_t above, size_t exactly) {
  g_above = above;
  g_exactly = exactly;
}

FailingAllocations::~FailingAllocations() {
  g_above = SIZE_MAX;
  g_exactly = 0;
}

size_t FailingAllocations::Failed() { return g_failed.load(); }

}  // namespace pictrim::test
