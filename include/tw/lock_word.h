// A lock of one word shared by the libraries that keep threads apart: 0 free,
// 1 held, 2 held with threads asleep on it. Taking a free word is one
// compare-exchange and giving it back one exchange; only a give that finds
// sleepers wakes one. The sleeping and waking are out of the common call, so
// that it saves no registers for them. C++ only.
#ifndef TW_LOCK_WORD_H
#define TW_LOCK_WORD_H

#include <atomic>
#include <cstdint>

namespace tw {

class lock_word {
 public:
  // Takes the word when it is free and answers 0; otherwise what it held,
  // for take_after.
  uint32_t try_take() {
    uint32_t seen = 0;
    word_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed);
    return seen;
  }
  // Takes the word after a try_take that found it held, sleeping until it is
  // free. Marked 2 while any thread sleeps, so that the holder's give wakes one.
  [[gnu::noinline, gnu::cold]] void take_after(uint32_t seen) {
    uint32_t c = seen != 2 ? word_.exchange(2, std::memory_order_acquire) : 2;
    while (c != 0) {
      word_.wait(2, std::memory_order_relaxed);
      c = word_.exchange(2, std::memory_order_acquire);
    }
  }
  void take() {
    if (const uint32_t seen = try_take(); seen != 0) [[unlikely]] take_after(seen);
  }
  void give() {
    if (word_.exchange(0, std::memory_order_release) == 2) [[unlikely]] wake_one();
  }

 private:
  [[gnu::noinline, gnu::cold]] void wake_one() { word_.notify_one(); }
  std::atomic<uint32_t> word_{0};
};

}  // namespace tw

#endif
