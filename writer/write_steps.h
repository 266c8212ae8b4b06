#pragma once
// The steps of one frame's write, in the order a writer takes them, for tests that act between
// them (a reader polled while a frame is half written, a writer stopped after its mark). The
// product sets no observer.

namespace writer {

enum class WriteStep {
    kMarked,      // the mark is in the block (a first frame over a header that cannot be marked: none)
    kHalfPixels,  // the first half of the rows, by count rounded down, is in the block
    kPixels,      // every row is in the block
    kHeader,      // the new header is in the block
};

// Called inside the write's access of the block, on the writing thread, after each step.
using WriteStepObserver = void (*)(WriteStep step, void* context);

}  // namespace writer
