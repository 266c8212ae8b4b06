// The plug-in's reader against the contract's cases: each header of headers.json "parse" and of
// marks.json "read", and each run of headers of adoption.json "sequences", written into a real
// block and read by polling.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contract/block_layout.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/contract_cases.h"

namespace {

using testing_support::ContractCase;
using testing_support::ContractCaseName;
using testing_support::ContractCases;
using FrameSize = std::pair<float, float>;

class ReaderCaseTest : public testing_support::ReaderFixture, public ::testing::WithParamInterface<ContractCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(GetParam().problem, "") << "the contract cases are unusable";
        ReaderFixture::SetUp();
    }
    const nlohmann::json& Row() const { return GetParam().row; }

    // The header a row gives: its text (then a NUL), or its fill over all 1024 bytes.
    std::string HeaderOf(const nlohmann::json& row) const {
        std::string problem;
        std::string header;
        if (row.contains("fill")) {
            const std::string fill = testing_support::ContractText(row.at("fill"), problem);
            for (std::size_t i = 0; !fill.empty() && i < contract::kHeaderSize; ++i) header += fill[i % fill.size()];
        } else {
            header = testing_support::ContractText(row.at("text"), problem);
        }
        if (!problem.empty()) ADD_FAILURE() << problem;
        return header;
    }
    // The size the reader shows for a header's frame: its own when a texture can be made of it.
    static FrameSize Shown(const std::optional<std::int32_t>& width, const std::optional<std::int32_t>& height) {
        if (!width || !height || !contract::FrameFitsBlock(*width, *height)) return {0.0f, 0.0f};
        return {static_cast<float>(*width), static_cast<float>(*height)};
    }
    // What the reader draws: its texture's size, which the size it reports must match.
    FrameSize Drawn() const {
        const auto [width, height] = TextureSize();
        const FrameSize drawn{static_cast<float>(width), static_cast<float>(height)};
        if (Texture()) {
            EXPECT_EQ(Size(), drawn) << "the size reported is not the size drawn";
        }
        return drawn;
    }
    static std::optional<std::int32_t> Number(const nlohmann::json& value) {
        if (value.is_null()) return std::nullopt;
        return value.get<std::int32_t>();
    }
};

class ReaderHeaderCaseTest : public ReaderCaseTest {};

// A fresh reader shows a complete header's frame; it says why for a header it rejects, and keeps
// quiet about one that is only short or still being written. A complete header's writer kind is
// told, once.
TEST_P(ReaderHeaderCaseTest, ReaderShowsOrRejectsTheHeaderAsItsStatusSays) {
#ifdef _WIN32
    if (Row().value("text_decoding", false)) {
        GTEST_SKIP() << "a header is measured in the system's ANSI code page here, where every byte is text";
    }
#endif
    const std::string status = Row().value("status", "");
    WriteHeader(HeaderOf(Row()));
    PollWithRefresh();
    PollWithRefresh();
    bool warned = true;
    FrameSize size{0.0f, 0.0f};
    if (status == "complete") {
        const std::optional<std::int32_t> width = Number(Row().at("width"));
        const std::optional<std::int32_t> height = Number(Row().at("height"));
        warned = !width || !height;
        size = Shown(width, height);
    } else if (status == "short" || status == "too_few_fields") {
        warned = false;
    } else {
        ASSERT_TRUE(status == "no_terminator" || status == "too_many_fields" || status == "sequence_out_of_range")
            << "unknown status " << status;
    }
    EXPECT_EQ(Drawn(), size);
    std::vector<testing_support::LogLine> lines = log.lines;
    if (status == "complete") {
        char bytes[contract::kHeaderSize] = {};
        HeaderOf(Row()).copy(bytes, contract::kHeaderSize - 1);
        const std::wstring kind_line =
            testing_support::WriterKindLine(channel, contract::ReadWriterMark(contract::ParseFrameHeader(bytes)).kind);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text, kind_line);
        lines.erase(lines.begin());
    }
    EXPECT_EQ(!lines.empty(), warned) << (lines.empty() ? std::wstring() : lines.front().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderHeaderCaseTest, ::testing::ValuesIn(ContractCases("headers.json", "parse")),
                         ContractCaseName{});

class ReaderSequenceCaseTest : public ReaderCaseTest {};

// Headers in turn: a new frame is shown at its size, the same sequence again changes nothing, even
// when its size differs. A frame being written is adopted the same way but not drawn until it is
// whole; a size that cannot be drawn takes the texture away all the same.
TEST_P(ReaderSequenceCaseTest, ReaderTakesEachHeaderInTurn) {
    FrameSize shown{0.0f, 0.0f};
    FrameSize drawn{0.0f, 0.0f};
    int step = 0;
    for (const nlohmann::json& row : Row().at("steps")) {
        SCOPED_TRACE("step " + std::to_string(step++));
        const std::string header = HeaderOf(row);
        WriteHeader(header);
        PollWithRefresh();
        char bytes[contract::kHeaderSize] = {};
        header.copy(bytes, contract::kHeaderSize - 1);
        const contract::FrameHeader parsed = contract::ParseFrameHeader(bytes);
        const std::string adoption = row.value("adoption", "");
        if (adoption == "new_frame") {
            shown = Shown(parsed.width, parsed.height);
        } else if (adoption == "new_frame_no_size") {
            shown = {0.0f, 0.0f};
        } else {
            ASSERT_EQ(adoption, "same_frame") << "a step the reader test does not know";
        }
        const bool being_written = contract::ReadWriterMark(parsed).state == contract::FrameState::kBeingWritten;
        if (!being_written || shown == FrameSize{0.0f, 0.0f}) drawn = shown;
        EXPECT_EQ(Drawn(), drawn);
    }
    EXPECT_GT(step, 0) << "a sequence without steps";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderSequenceCaseTest,
                         ::testing::ValuesIn(ContractCases("adoption.json", "sequences")), ContractCaseName{});

class ReaderMarkCaseTest : public ReaderCaseTest {};

// A fresh reader over each header of marks.json "read": it tells the writer's kind as the row
// says, and draws a whole frame; a frame being written is put off at each poll, never copied.
TEST_P(ReaderMarkCaseTest, ReaderDrawsOnlyWholeFramesAndTellsTheWriterKind) {
    const std::string header = HeaderOf(Row());
    WriteHeader(header);
    PollWithRefresh();
    PollWithoutRefresh();  // the retry of a put-off refresh comes at the next poll
    char bytes[contract::kHeaderSize] = {};
    header.copy(bytes, contract::kHeaderSize - 1);
    const contract::FrameHeader parsed = contract::ParseFrameHeader(bytes);
    const bool complete = parsed.status == contract::HeaderStatus::kComplete;
    const std::string writer_kind = Row().at("writer").get<std::string>();
    ASSERT_TRUE(writer_kind == "today" || writer_kind == "marking") << writer_kind;
    const bool being_written = Row().value("state", "") == "being_written";
    const FrameSize none{0.0f, 0.0f};
    EXPECT_EQ(Drawn(), complete && !being_written ? Shown(parsed.width, parsed.height) : none);
    EXPECT_EQ(host.graphics.last_texture == nullptr, being_written || !complete) << "no copy of a frame being written";
    EXPECT_EQ(reader.Counters().put_off, being_written ? 2u : 0u);
    std::vector<std::wstring> lines;
    if (complete) {
        lines.push_back(testing_support::WriterKindLine(
            channel, writer_kind == "marking" ? contract::WriterKind::kMarking : contract::WriterKind::kToday));
    }
    EXPECT_EQ(log.Texts(), lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderMarkCaseTest, ::testing::ValuesIn(ContractCases("marks.json", "read")),
                         ContractCaseName{});

}  // namespace
