// The block as a real named section, checked through the system's own calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>

#include "host/string.h"
#include "platform/shared_block.h"
#include "tests/support/case_label.h"

namespace {

// Larger than the one-page section the smaller-section test makes by hand, so a view this long
// shows whether mapping past a section's real size is refused.
constexpr std::size_t kSize = 8388608;

// Distinct on every call: the process id keeps concurrent test processes apart, and the counter,
// shared by all calls here, keeps names within one run apart. For example, process 1234's first
// call with no middle gives PCQuillet{section-test-1234-0}.
std::wstring UniqueName(const std::string& middle = "") {
    static std::atomic<int> counter{0};
    const std::string name = "PCQuillet{section-test-" + middle + std::to_string(::GetCurrentProcessId()) +
                             "-" + std::to_string(counter++) + "}";
    return WideFromUtf8(name.data(), name.size());
}

// Opens or creates the block; invalid, with `error` filled, when that failed.
platform::SharedBlock OpenBlock(const std::wstring& name, std::size_t size, std::string& error) {
    platform::SharedBlock block;
    // Any outcome but kNotReady passes, failure included, because callers check IsValid and read
    // `error` themselves; the refused-name case depends on that.
    EXPECT_NE(platform::SharedBlock::Open(Utf8FromWide(name.data(), name.size()), size, block, error), platform::BlockOpen::kNotReady)
        << "a section is made and sized in one call";
    return block;
}

// True when a section of that name exists now, asked of the system directly.
bool SectionExists(const std::wstring& name) {
    // Opening rather than creating, so a null handle means no section of that name can be opened
    // now; the handle is closed at once so the probe itself does not keep the section alive.
    const HANDLE section = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!section) return false;
    ::CloseHandle(section);
    return true;
}

TEST(SectionTest, NewBlockIsZeroFilledAndAsLargeAsAsked) {
    std::string error;
    platform::SharedBlock block = OpenBlock(UniqueName(), kSize, error);
    ASSERT_TRUE(block.IsValid()) << error;
    EXPECT_EQ(block.CurrentSize(), kSize);
    const std::uint8_t* view = block.MapView(kSize, error);
    ASSERT_NE(view, nullptr) << error;
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[kSize / 2], 0);
    EXPECT_EQ(view[kSize - 1], 0);
}

TEST(SectionTest, TwoHoldersShareOneSectionAndTheLastCloseEndsIt) {
    const std::wstring name = UniqueName();
    std::string error;
    {
        platform::SharedBlock first = OpenBlock(name, kSize, error);
        ASSERT_TRUE(first.IsValid()) << error;
        const std::uint8_t* seen = first.MapView(kSize, error);
        ASSERT_NE(seen, nullptr) << error;
        {
            platform::SharedBlock second = OpenBlock(name, kSize, error);
            ASSERT_TRUE(second.IsValid()) << error;
            std::uint8_t* written = second.MapWritableView(kSize, error);
            ASSERT_NE(written, nullptr) << error;
            written[kSize - 1] = 42;
        }
        // The byte written through the second holder's view shows in the first's, so both mapped
        // one section, and the first keeps it after the second closes.
        EXPECT_EQ(seen[kSize - 1], 42) << "the view outlives the other holder's close";
        EXPECT_TRUE(SectionExists(name));
        EXPECT_TRUE(first.IsStillNamed());
    }
    // With its last holder gone, the system has removed the named section.
    EXPECT_FALSE(SectionExists(name));
}

TEST(SectionTest, ViewIsKeptAcrossPolls) {
    std::string error;
    platform::SharedBlock block = OpenBlock(UniqueName(), kSize, error);
    std::uint8_t* first = block.MapWritableView(kSize, error);
    ASSERT_NE(first, nullptr) << error;
    first[7] = 9;
    block.UnmapView();
    block.BeginAccess();
    const std::uint8_t* second = block.MapView(kSize, error);
    // The view must come back at the same address after UnmapView, still holding the byte written
    // before.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second[7], 9);
    EXPECT_TRUE(block.EndAccess()) << "a section cannot shrink, so no access faults";
}

TEST(SectionTest, SmallerExistingSectionKeepsItsSizeAndCannotBeMapped) {
    const std::wstring name = UniqueName();
    // One page, made by the system before the block opens the name, so the block meets an existing
    // section smaller than it asks for.
    const HANDLE small = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                              name.c_str());
    ASSERT_NE(small, nullptr);
    std::string error;
    {
        platform::SharedBlock block = OpenBlock(name, kSize, error);
        ASSERT_TRUE(block.IsValid()) << error;
        EXPECT_EQ(block.CurrentSize(), 4096u);
        EXPECT_EQ(block.MapView(kSize, error), nullptr);
        // The failure text names the section, converted to UTF-8, so the user can tell which one
        // was short.
        EXPECT_NE(error.find(Utf8FromWide(name.data(), name.size())), std::string::npos) << error;
        EXPECT_NE(block.MapView(4096, error), nullptr) << "what is there can still be read";
    }
    ::CloseHandle(small);
}

struct NameCase : testing_support::LabelledCase {
    std::string middle;
    bool opens;
};

class SectionNameTest : public ::testing::TestWithParam<NameCase> {};

// The block's name is the section's name: nothing escaped, nothing changed.
TEST_P(SectionNameTest, NameIsTakenUnchanged) {
    const std::wstring name = UniqueName(GetParam().middle);
    std::string error;
    platform::SharedBlock block = OpenBlock(name, 4096, error);
    EXPECT_EQ(block.IsValid(), GetParam().opens) << error;
    EXPECT_EQ(SectionExists(name), GetParam().opens);
    if (!GetParam().opens) {
        // A refused name carries the system's error number in its message.
        EXPECT_NE(error.find("system error 3"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SectionNameTest,
    ::testing::Values(NameCase{"SpacesSlashAndPercent", "my scene/50% ", true},
                      NameCase{"WideText", "\xE7\x9B\xB4\xE6\x92\xAD \xF0\x9F\x8E\xA5", true},
                      NameCase{"BackslashIsRefusedBySystem", "a\\b", false}),
    testing_support::CaseLabel());

}  // namespace
