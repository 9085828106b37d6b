// Moving a picture's rows from a decoder to what consumes them, on one thread or two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pictrim {

// The rows a second thread may run ahead of the consumer, and so the bytes it holds: a few
// blocks of rows, handed over a block at a time so that the threads rarely wait for each other.
// A block holds up to kPumpBlockRows rows, fewer of very wide ones (down to one), so that it stays
// near kPumpBlockBytes.
constexpr int32_t kPumpBlockRows = 16;
constexpr int32_t kPumpBlocks = 4;
constexpr size_t kPumpBlockBytes = size_t{1} << 20;

// The rows of one block for rows of rowBytes.
int32_t PumpBlockRows(size_t rowBytes);

// The bytes PumpRows holds for rows of rowBytes with that many threads.
uint64_t PumpBytes(size_t rowBytes, int threads);

// Calls produce(row) for count rows in turn, each filling rowBytes bytes, and consume(row) with
// each, in the same order; prepare() runs on the calling thread before the first consume. With one
// thread everything runs on the calling thread, one row at a time; with two or more, produce runs
// on a thread of its own, a few blocks of rows ahead, so that the first rows are decoded while the
// calling thread prepares and the others while it consumes. An error in any of them stops both
// threads; the first is raised here once the other thread has ended.
void PumpRows(int32_t count, size_t rowBytes, int threads, const std::function<void(uint8_t*)>& produce,
              const std::function<void()>& prepare, const std::function<void(const uint8_t*)>& consume);

}  // namespace pictrim
