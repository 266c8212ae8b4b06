// What a source draws before any frame arrived.
#include <gtest/gtest.h>

#include "plugin/quillet_image_source.h"
#include "plugin/source_callbacks.h"
#include "tests/support/capturing_log.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"

namespace {

// With the colour key on, a fresh source's Draw makes no graphics call and no allocation. The
// calls are cleared after construction so the shader load made then is not counted.
TEST(SourceDrawTest, NewSourceDrawsNothingAndAllocatesNothingToDraw) {
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::SceneTree tree;
    tree.data->SetInt(L"useColorKey", 1);
    ImageSource* source = CreateBitmapSource(tree.data);
    ASSERT_NE(source, nullptr);
    host.graphics.calls.clear();
    const int allocations = host.allocator.allocations;
    source->Draw(Vect2(0, 0), Vect2(100, 100));
    EXPECT_TRUE(host.graphics.calls.empty());
    EXPECT_EQ(host.allocator.allocations, allocations);
    delete source;
}

}  // namespace
