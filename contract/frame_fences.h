#pragma once
// The fences between a marking writer's stores and a reader's loads, in pairs, as a sequence
// counter has them. Across processes they act through the processor: on x86-64 compiler barriers
// (stores and loads keep their order there), on ARM64 a "dmb ish" each.

#include <atomic>

namespace contract {

// Pairs with ReaderFenceBeforeRecheck: a reader that copied any of the new pixels sees the mark
// (or the next header) when it reads the header again.
inline void WriterFenceAfterMark() { std::atomic_thread_fence(std::memory_order_release); }

// Pairs with ReaderFenceAfterHeader: a reader that sees the new header sees every pixel before it.
inline void WriterFenceBeforeHeader() { std::atomic_thread_fence(std::memory_order_release); }

// The header is read before any pixel.
inline void ReaderFenceAfterHeader() { std::atomic_thread_fence(std::memory_order_acquire); }

// Every pixel is read before the header is read again.
inline void ReaderFenceBeforeRecheck() { std::atomic_thread_fence(std::memory_order_acquire); }

}  // namespace contract
