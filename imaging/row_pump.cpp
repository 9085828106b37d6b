/*
 * Moves rows from a producer callback to a consumer callback, either both on the calling thread
 * through one reused row buffer, or with the producer on a second thread filling blocks of rows
 * that circulate through a Handover. The Handover keeps kPumpBlocks blocks as indices in two
 * queues, empty and filled, guarded by one mutex and one condition variable. The producer takes an
 * empty block, fills it and puts it filled; the consumer takes it, consumes its rows and returns
 * it empty. The producer's end and its exception are recorded in the Handover, and a consumer
 * failure sets a stop flag that the producer sees at its next TakeEmpty.
 */
#include "row_pump.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pictrim {

namespace {

// One row buffer is reused, so consume must be done with a row before the next produce overwrites
// it; prepare runs before any row is produced.
void PumpOnOneThread(int32_t count, size_t rowBytes, const std::function<void(uint8_t*)>& produce,
                     const std::function<void()>& prepare, const std::function<void(const uint8_t*)>& consume) {
  prepare();
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < count; ++y) {
    produce(row.data());
    consume(row.data());
  }
}

// The blocks travel between the threads: empty ones to the producer, filled ones to the consumer.
class Handover {
 public:
  Handover(size_t blockBytes) {
    for (int32_t b = 0; b < kPumpBlocks; ++b) {
      blocks_.emplace_back(blockBytes);
      empty_.push_back(b);
    }
  }

  uint8_t* Block(int b) { return blocks_[static_cast<size_t>(b)].data(); }

  // The next empty block for the producer; -1 once the consumer has stopped.
  int TakeEmpty() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once stopped_ is set the producer gets -1 even if empty blocks remain, so it decodes no rows
    // that nobody will read.
    changed_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
    if (stopped_) return -1;
    int b = empty_.front();
    empty_.pop_front();
    return b;
  }
  void PutFilled(int b) { Put(filled_, b); }

  // The next filled block for the consumer; -1 when the producer has ended.
  int TakeFilled() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return producerEnded_ || !filled_.empty(); });
    // Filled blocks are handed out before -1, so after the producer ends the consumer still
    // receives every block already queued.
    if (filled_.empty()) return -1;
    int b = filled_.front();
    filled_.pop_front();
    return b;
  }
  void PutEmpty(int b) { Put(empty_, b); }

  void EndProducer(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    producerEnded_ = true;
    error_ = error;
    // Both sides wait on the same condition variable, so notify_all is needed to reach whichever
    // side is waiting.
    changed_.notify_all();
  }
  void StopConsumer() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  std::exception_ptr ProducerError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void Put(std::deque<int>& queue, int b) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue.push_back(b);
    changed_.notify_all();
  }

  std::vector<std::vector<uint8_t>> blocks_;
  std::deque<int> empty_, filled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool producerEnded_ = false, stopped_ = false;
  std::exception_ptr error_;
};

}  // namespace

int32_t PumpBlockRows(size_t rowBytes) {
  // Guards the division below against zero.
  if (rowBytes == 0) return kPumpBlockRows;
  // Rows of 300000 bytes give 1048576 / 300000 = 3 rows per block; rows wider than 1 MiB give 0,
  // which is clamped up to 1.
  return static_cast<int32_t>(std::clamp<size_t>(kPumpBlockBytes / rowBytes, 1, kPumpBlockRows));
}

uint64_t PumpBytes(size_t rowBytes, int threads) {
  // For 300000-byte rows with two threads this is 4 * 3 * 300000 = 3600000 bytes; one thread holds
  // only a single row.
  return threads >= 2 ? uint64_t{kPumpBlocks} * static_cast<uint64_t>(PumpBlockRows(rowBytes)) * rowBytes : rowBytes;
}

void PumpRows(int32_t count, size_t rowBytes, int threads, const std::function<void(uint8_t*)>& produce,
              const std::function<void()>& prepare, const std::function<void(const uint8_t*)>& consume) {
  const int32_t blockRows = PumpBlockRows(rowBytes);
  // Pictures no taller than one block take the one-thread path.
  if (threads < 2 || count <= blockRows) {
    PumpOnOneThread(count, rowBytes, produce, prepare, consume);
    return;
  }
  Handover handover(static_cast<size_t>(blockRows) * rowBytes);
  auto producer = [&] {
    try {
      for (int32_t y = 0; y < count;) {
        int b = handover.TakeEmpty();
        if (b < 0) break;
        uint8_t* block = handover.Block(b);
        // Only the last block can be partly filled, and the consumer stops at the same y < count
        // bound, so both sides agree on a block's rows without passing a count.
        for (int32_t k = 0; k < blockRows && y < count; ++k, ++y) produce(block + static_cast<size_t>(k) * rowBytes);
        handover.PutFilled(b);
      }
      // Reached both after the last row and after the consumer stopped; neither case records an
      // error.
      handover.EndProducer(nullptr);
    } catch (...) {
      handover.EndProducer(std::current_exception());
    }
  };
  std::thread thread;
  try {
    thread = std::thread(producer);
  } catch (const std::system_error&) {
    // No row has been produced yet at this point, so the whole job can still run on the calling
    // thread.
    PumpOnOneThread(count, rowBytes, produce, prepare, consume);  // no second thread to be had
    return;
  }
  try {
    prepare();
    for (int32_t y = 0; y < count;) {
      int b = handover.TakeFilled();
      if (b < 0) break;  // the producer failed; its error follows
      const uint8_t* block = handover.Block(b);
      for (int32_t k = 0; k < blockRows && y < count; ++k, ++y) consume(block + static_cast<size_t>(k) * rowBytes);
      handover.PutEmpty(b);
    }
  } catch (...) {
    // Releases a producer waiting for an empty block; the join must come before the rethrow
    // because the producer's lambda refers to handover and the callbacks in this frame. The
    // consumer's exception is the one raised.
    handover.StopConsumer();
    thread.join();
    throw;
  }
  thread.join();
  // Also reached when the consumer broke out at -1.
  if (std::exception_ptr error = handover.ProducerError()) std::rethrow_exception(error);
}

}  // namespace pictrim
