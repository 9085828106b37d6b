// Allocation failure on demand for the unit tests: while a FailingAllocations lives, every
// allocation through operator new of the sizes it names fails, as it would when memory runs out.
// The test program replaces all the usual forms of operator new and delete (failing_allocations.cpp),
// so that every allocation and release goes through malloc and free (sanitizers pair them up).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pictrim::test {

class FailingAllocations {
 public:
  // Allocations larger than above fail, and those of exactly `exactly` bytes (0: none).
  explicit FailingAllocations(size_t above, size_t exactly = 0);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations failed so far.
  static size_t Failed();
};

}  // namespace pictrim::test
