#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k2/handoff.hpp"

namespace gtfs_pipeline::k2 {

// The entry inflated on a thread of its own, a few pieces ahead of the
// thread that cuts it into chunks: inflating sets the pace of the whole
// read, and the record scan, the cutting and the hand-over of the chunks
// then run beside it rather than after each read. The pieces form a small
// ring that stays in the inflating core's cache. The pieces and any error
// come out as one loop of reads gives them; the guard's counters are the
// inflating thread's until finish() has returned.
class InflateAhead {
 public:
  InflateAhead(decompress_guard::GuardedReader& reader, std::optional<std::uint64_t> cap, std::size_t piece_size)
      : reader_(reader), cap_(cap), piece_size_(piece_size) {
    for (auto& piece : pieces_) piece = std::make_unique<std::uint8_t[]>(piece_size_);
    thread_ = std::thread([this] {
      // Nothing may leave a thread of its own: a fault ends the read and is
      // raised again on the thread that takes the pieces.
      try {
        run();
      } catch (...) {
        failure_ = std::current_exception();
        done_.store(true);
        handoff_.wake();
      }
    });
  }
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;
  ~InflateAhead() { finish(); }

  // Copies the next piece to `out` (room for `piece_size` bytes): its size, 0
  // at the end (the cap reached included), or the read error.
  std::expected<std::size_t, platform::zip::IoError> next(std::uint8_t* out) {
    const std::uint64_t n = taken_.load(std::memory_order_relaxed);
    handoff_.await([&] { return produced_.load() > n || done_.load(); });
    if (produced_.load() <= n) {
      if (failure_) std::rethrow_exception(failure_);
      if (error_) return std::unexpected(*error_);
      return 0;
    }
    const std::size_t length = lengths_[n % SLOTS];
    std::memcpy(out, pieces_[n % SLOTS].get(), length);
    taken_.store(n + 1);
    handoff_.wake();
    return length;
  }

  // Stops the inflating thread (after its read in progress) and joins it.
  void finish() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    handoff_.wake_all();
    thread_.join();
  }

 private:
  static constexpr std::size_t SLOTS = 4;

  void run() {
    std::uint64_t inflated = 0;
    while (true) {
      const std::uint64_t n = produced_.load(std::memory_order_relaxed);
      handoff_.await([&] { return stop_.load() || n < taken_.load() + SLOTS; });
      if (stop_.load()) return;
      std::size_t want = piece_size_;
      if (cap_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *cap_ > inflated ? *cap_ - inflated : 0));
      std::expected<std::size_t, platform::zip::IoError> got = 0;
      if (want > 0) {
        do {
          got = reader_.read(std::span(pieces_[n % SLOTS].get(), want));
        } while (!got && got.error().kind == platform::zip::IoKind::Interrupted);
      }
      if (!got || *got == 0) {
        if (!got) error_ = got.error();
        done_.store(true);
        handoff_.wake();
        return;
      }
      lengths_[n % SLOTS] = *got;
      inflated += *got;
      produced_.store(n + 1);
      handoff_.wake();
    }
  }

  decompress_guard::GuardedReader& reader_;
  std::optional<std::uint64_t> cap_;
  std::size_t piece_size_;
  std::unique_ptr<std::uint8_t[]> pieces_[SLOTS];
  std::size_t lengths_[SLOTS] = {};
  std::atomic<std::uint64_t> produced_{0};  // pieces inflated
  std::atomic<std::uint64_t> taken_{0};     // pieces handed over
  std::atomic<bool> done_{false};           // no piece follows `produced_`; `error_` is set before
  std::atomic<bool> stop_{false};
  std::optional<platform::zip::IoError> error_;
  std::exception_ptr failure_;  // set before `done_`, like `error_`
  Handoff handoff_;
  std::thread thread_;
};

}  // namespace gtfs_pipeline::k2
