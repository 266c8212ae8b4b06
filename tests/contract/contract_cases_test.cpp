// The contract's C++ code against the contract's cases (contract/cases/*.json), the rows every
// other reader and writer of the block is tested against too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#endif

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/shared_block.h"
#include "tests/support/contract_cases.h"

namespace {

using testing_support::ContractCase;
using testing_support::ContractCaseName;
using testing_support::ContractCases;
using testing_support::ContractCaseTest;

// A number of the cases, where null stands for one outside the signed 32-bit range.
std::optional<std::int32_t> CaseNumber(const nlohmann::json& value) {
    // A null maps to nullopt, so an expected number can be compared straight against a function's
    // optional result. Any other value is read as a 32-bit integer.
    if (value.is_null()) return std::nullopt;
    return value.get<std::int32_t>();
}

// --- layout.json ----------------------------------------------------------------------------

struct LayoutCase {
    // The layout.json key, which also names the test row, so it must be unique in the table and
    // use only characters a test name allows.
    std::string key;
    nlohmann::json constant;  // the contract's value, as the cases write it
};

// Lets gtest print a row by its key in failure messages rather than as raw bytes.
void PrintTo(const LayoutCase& value, std::ostream* os) { *os << value.key; }

std::vector<LayoutCase> ContractConstants() {
    return {
        {"block_size", contract::kBlockSize},
        {"header_size", contract::kHeaderSize},
        {"pixel_offset", contract::kPixelOffset},
        {"max_pixel_bytes", contract::kMaxPixelBytes},
        {"bytes_per_pixel", contract::kBytesPerPixel},
        {"max_pixels", contract::kMaxPixels},
        {"min_fields", contract::kMinFields},
        {"max_fields", contract::kMaxFields},
        {"sequence_field", contract::kSequenceField},
        {"width_field", contract::kWidthField},
        {"height_field", contract::kHeightField},
        {"field_separator", std::string(1, contract::kFieldSeparator)},
        {"block_name_prefix", std::string(contract::kBlockNamePrefix)},
        {"max_object_name_bytes", contract::kMaxObjectNameBytes},
        {"fresh_reader_sequence", contract::kFreshReaderSequence},
        {"default_text_fields", std::vector<std::string>(std::begin(contract::kDefaultTextFields),
                                                         std::end(contract::kDefaultTextFields))},
    };
}

class ContractLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ContractLayoutTest, ConstantIsTheContracts) {
    std::string problem;
    // ContractLayout reports a load or parse failure through problem, which must stay empty before
    // the layout is read.
    const nlohmann::json layout = testing_support::ContractLayout(problem);
    ASSERT_EQ(problem, "");
    const auto value = layout.find(GetParam().key);
    // A constant whose key is missing from layout.json fails here. The reverse case, a layout
    // value without a constant, is caught by EveryValueHasItsConstant.
    ASSERT_NE(value, layout.end()) << "layout.json has no \"" << GetParam().key << "\"";
    EXPECT_EQ(*value, GetParam().constant);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractLayoutTest, ::testing::ValuesIn(ContractConstants()),
                         [](const ::testing::TestParamInfo<LayoutCase>& row) { return row.param.key; });

// A value added to the layout needs a constant here, or nothing would check it.
TEST(ContractLayoutTest, EveryValueHasItsConstant) {
    std::string problem;
    const nlohmann::json layout = testing_support::ContractLayout(problem);
    ASSERT_EQ(problem, "");
    std::set<std::string> known;
    for (const LayoutCase& constant : ContractConstants()) known.insert(constant.key);
    // Each key of layout.json is looked up among the table's keys, and one with no entry fails
    // with its name. Table entries absent from the layout are left to the per-value test.
    for (const auto& [key, value] : layout.items()) EXPECT_TRUE(known.contains(key)) << "no constant for " << key;
}

// --- names.json ---------------------------------------------------------------------------

std::optional<contract::ChannelProblem> ProblemNamed(std::string_view error) {
    // Maps a case's error word to its ChannelProblem. An unknown word gives nullopt, so the caller
    // can fail the row by name instead of testing against a guess.
    if (error == "empty") return contract::ChannelProblem::kEmpty;
    if (error == "not_utf8") return contract::ChannelProblem::kNotUtf8;
    if (error == "too_long") return contract::ChannelProblem::kTooLong;
    return std::nullopt;
}

class ContractNameEncodeTest : public ContractCaseTest {};

TEST_P(ContractNameEncodeTest, ChannelNamesTheContractsBlockOrIsRefused) {
    const std::string channel = Text("channel");
    // A row with an error must be refused with that problem and is not encoded further. A row
    // without one must pass CheckChannel and then match every name the case gives.
    if (Row().contains("error")) {
        const std::string error = Row().at("error").get<std::string>();
        const std::optional<contract::ChannelProblem> problem = ProblemNamed(error);
        ASSERT_TRUE(problem) << "unknown error " << error;
        // Too-long rows are measured against the POSIX object name, so they are skipped where the
        // system opens a block by its block name. The other errors are checked on every system.
        if (*problem == contract::ChannelProblem::kTooLong &&
            platform::SystemBlockNaming() == platform::BlockNaming::kBlockName) {
            GTEST_SKIP() << "the limit is the POSIX object name's; this system names a block by its block name";
        }
        EXPECT_EQ(contract::CheckChannel(channel), *problem);
        return;
    }
    EXPECT_EQ(contract::CheckChannel(channel), contract::ChannelProblem::kNone);
    EXPECT_EQ(contract::BlockName(channel), Text("block_name"));
    EXPECT_EQ(contract::ObjectName(contract::BlockName(channel)), Text("object_name"));
    // SystemBlockName must give whichever of the two names this platform's naming uses, so the
    // expected value is picked the same way.
    const std::string system_name = platform::SystemBlockNaming() == platform::BlockNaming::kObjectName
                                        ? Text("object_name")
                                        : Text("block_name");
    EXPECT_EQ(contract::SystemBlockName(channel), system_name);
    // Every name the encoder makes decodes back to its channel.
    EXPECT_EQ(contract::ChannelOfObjectName(Text("object_name")), channel);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractNameEncodeTest, ::testing::ValuesIn(ContractCases("names.json", "encode")),
                         ContractCaseName{});

class ContractNameDecodeTest : public ContractCaseTest {};

TEST_P(ContractNameDecodeTest, TakesOnlyWhatTheEncoderMakes) {
    // Decode rows carry only a reason, not_a_block or malformed, and both must decode to nullopt.
    // The check on the word only catches rows whose error this test does not know.
    const std::string error = Row().value("error", "");
    ASSERT_TRUE(error == "not_a_block" || error == "malformed") << "unknown error " << error;
    EXPECT_EQ(contract::ChannelOfObjectName(Text("object_name")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractNameDecodeTest, ::testing::ValuesIn(ContractCases("names.json", "decode")),
                         ContractCaseName{});

#ifndef _WIN32
// The name limit is the system's: a longer component is refused by the file system itself.
TEST(ContractNameLimitTest, IsTheSystemsLongestFileName) {
    // NAME_MAX is the longest file name component. The shm_open below shows that the system itself
    // refuses one byte more, so the contract's limit matches the system's exactly.
    EXPECT_EQ(contract::kMaxObjectNameBytes, static_cast<std::size_t>(NAME_MAX));
    const std::string too_long = "/" + std::string(contract::kMaxObjectNameBytes + 1, 'x');
    // errno is cleared first so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(::shm_open(too_long.c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}
#endif

// --- headers.json -------------------------------------------------------------------------

std::optional<contract::HeaderStatus> StatusNamed(std::string_view status) {
    // Maps a case's status word to a HeaderStatus. Unknown words give nullopt and fail the row.
    if (status == "complete") return contract::HeaderStatus::kComplete;
    if (status == "short") return contract::HeaderStatus::kShort;
    if (status == "too_few_fields") return contract::HeaderStatus::kTooFewFields;
    if (status == "no_terminator") return contract::HeaderStatus::kNoTerminator;
    if (status == "too_many_fields") return contract::HeaderStatus::kTooManyFields;
    if (status == "sequence_out_of_range") return contract::HeaderStatus::kSequenceOutOfRange;
    return std::nullopt;
}

// The header's 1024 bytes as a row gives them: its text, a NUL and zeros, or its fill.
std::vector<char> HeaderBytes(const nlohmann::json& row) {
    // The header starts all zero, so a text row gets its NUL and trailing zeros without writing
    // them.
    std::vector<char> header(contract::kHeaderSize, '\0');
    std::string problem;
    if (row.contains("fill")) {
        const std::string fill = testing_support::ContractText(row.at("fill"), problem);
        // The fill repeats across all 1024 bytes, so the header has no NUL unless the fill holds
        // one. A fill of "ab" gives ab 512 times, and an empty fill leaves the zeros.
        for (std::size_t i = 0; !fill.empty() && i < header.size(); ++i) header[i] = fill[i % fill.size()];
    } else {
        const std::string text = testing_support::ContractText(row.value("text", nlohmann::json()), problem);
        // A text of 1024 bytes or more would leave no room for its NUL, so it is reported and not
        // copied, and the header stays all zeros.
        if (text.size() >= header.size()) problem = "the text leaves no room for its NUL";
        if (problem.empty()) text.copy(header.data(), text.size());
    }
    // A problem fails the test without stopping it, and the caller still gets a full-size header
    // to parse.
    if (!problem.empty()) ADD_FAILURE() << problem;
    return header;
}

class ContractHeaderParseTest : public ContractCaseTest {};

TEST_P(ContractHeaderParseTest, ReadsAsEveryReaderReads) {
#ifdef _WIN32
    // Rows flagged text_decoding depend on how header bytes are measured as text, which differs on
    // Windows, so they are not run there.
    if (Row().value("text_decoding", false)) {
        GTEST_SKIP() << "a header is measured in the system's ANSI code page here, where every byte is text";
    }
#endif
    // The status word is checked before the header is built, so a row with an unknown status stops
    // without parsing.
    const std::optional<contract::HeaderStatus> status = StatusNamed(Row().value("status", ""));
    ASSERT_TRUE(status) << "unknown status " << Row().at("status");
    const std::vector<char> header = HeaderBytes(Row());
    // ParseFrameHeader is given only a pointer, which is why the header is always built at the
    // full kHeaderSize.
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header.data());
    EXPECT_EQ(parsed.status, *status) << contract::DescribeHeaderStatus(parsed.status);
    // Sequence, width and height are checked only when a row gives them. Width and height go
    // through CaseNumber, so a null there expects the parse to hold no number.
    if (Row().contains("sequence")) {
        EXPECT_EQ(parsed.sequence, Row().at("sequence").get<std::int32_t>());
    }
    if (Row().contains("width")) {
        EXPECT_EQ(parsed.width, CaseNumber(Row().at("width")));
    }
    if (Row().contains("height")) {
        EXPECT_EQ(parsed.height, CaseNumber(Row().at("height")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractHeaderParseTest, ::testing::ValuesIn(ContractCases("headers.json", "parse")),
                         ContractCaseName{});

class ContractHeaderNumberTest : public ContractCaseTest {};

TEST_P(ContractHeaderNumberTest, ReadsTheLeadingInteger) {
    // A null value expects ReadHeaderNumber to give nothing for the text, as for a number outside
    // the signed 32-bit range.
    EXPECT_EQ(contract::ReadHeaderNumber(Text("text")), CaseNumber(Row().at("value")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractHeaderNumberTest,
                         ::testing::ValuesIn(ContractCases("headers.json", "numbers")), ContractCaseName{});

class ContractHeaderFormatTest : public ContractCaseTest {};

TEST_P(ContractHeaderFormatTest, WritesTheContractsHeader) {
    // Every format row is written with the contract's default text fields, so the expected text
    // holds them too.
    const std::vector<std::string> defaults(std::begin(contract::kDefaultTextFields),
                                            std::end(contract::kDefaultTextFields));
    EXPECT_EQ(contract::FormatFrameHeader(Row().at("sequence").get<std::int32_t>(), Row().at("width").get<std::uint32_t>(),
                                          Row().at("height").get<std::uint32_t>(), defaults),
              Text("text"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractHeaderFormatTest, ::testing::ValuesIn(ContractCases("headers.json", "format")),
                         ContractCaseName{});

class ContractTextFieldsTest : public ContractCaseTest {};

TEST_P(ContractTextFieldsTest, AreWhatAWriterMayPutInTheHeader) {
    // Each row is one list of fields and whether a writer may put it in the header.
    EXPECT_EQ(contract::TextFieldsValid(Row().at("fields").get<std::vector<std::string>>()), Row().at("valid").get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractTextFieldsTest,
                         ::testing::ValuesIn(ContractCases("headers.json", "text_fields")), ContractCaseName{});

// --- adoption.json ------------------------------------------------------------------------

std::optional<contract::Adoption> AdoptionNamed(std::string_view adoption) {
    // Maps a case's adoption word to an Adoption. Unknown words give nullopt.
    if (adoption == "nothing") return contract::Adoption::kNothing;
    if (adoption == "same_frame") return contract::Adoption::kSameFrame;
    if (adoption == "new_frame_no_size") return contract::Adoption::kNewFrameNoSize;
    if (adoption == "new_frame") return contract::Adoption::kNewFrame;
    return std::nullopt;
}

class ContractAdoptionTest : public ContractCaseTest {};

TEST_P(ContractAdoptionTest, ReaderTakesTheHeaderAsTheContractSays) {
    const std::optional<contract::Adoption> expected = AdoptionNamed(Row().value("adoption", ""));
    ASSERT_TRUE(expected) << "unknown adoption " << Row().at("adoption");
    const std::vector<char> header = HeaderBytes(Row());
    // The row's header is parsed first and then judged against the sequence the reader holds. A
    // null held value goes in as nullopt.
    const contract::AdoptedFrame frame = contract::AdoptFrame(contract::ParseFrameHeader(header.data()),
                                                              CaseNumber(Row().at("held")));
    EXPECT_EQ(frame.adoption, *expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractAdoptionTest, ::testing::ValuesIn(ContractCases("adoption.json", "single")),
                         ContractCaseName{});

class ContractAdoptionSequenceTest : public ContractCaseTest {};

TEST_P(ContractAdoptionSequenceTest, FreshReaderTakesEachHeaderInTurn) {
    // Each sequence starts from what a reader holds before it has taken any frame.
    std::int32_t held = contract::kFreshReaderSequence;
    int step = 0;
    for (const nlohmann::json& row : Row().at("steps")) {
        // Names the step in any failure, since all the steps share one test row.
        SCOPED_TRACE("step " + std::to_string(step++));
        const std::optional<contract::Adoption> expected = AdoptionNamed(row.value("adoption", ""));
        ASSERT_TRUE(expected) << "unknown adoption " << row.at("adoption");
        const std::vector<char> header = HeaderBytes(row);
        const contract::FrameHeader parsed = contract::ParseFrameHeader(header.data());
        const contract::AdoptedFrame frame = contract::AdoptFrame(parsed, held);
        EXPECT_EQ(frame.adoption, *expected);
        // A reader holds the sequence of every new frame, sized or not.
        if (frame.adoption == contract::Adoption::kNewFrame || frame.adoption == contract::Adoption::kNewFrameNoSize) {
            // Same-frame and nothing results leave held unchanged, so the next step is judged
            // against the last new frame.
            held = parsed.sequence;
        }
    }
    // Fails a row whose steps list is empty, which would otherwise pass having checked nothing.
    EXPECT_GT(step, 0) << "a sequence without steps";
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractAdoptionSequenceTest,
                         ::testing::ValuesIn(ContractCases("adoption.json", "sequences")), ContractCaseName{});

class ContractNextSequenceTest : public ContractCaseTest {};

TEST_P(ContractNextSequenceTest, NumbersTheWritersNextFrame) {
    // A writer that has written nothing holds what a fresh reader holds.
    const std::optional<std::int32_t> last = CaseNumber(Row().at("last"));
    // A null last is replaced before the call, so NextSequence itself is only ever given a number.
    EXPECT_EQ(contract::NextSequence(last.value_or(contract::kFreshReaderSequence)), Row().at("next").get<std::int32_t>());
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractNextSequenceTest,
                         ::testing::ValuesIn(ContractCases("adoption.json", "next_sequence")), ContractCaseName{});

// --- marks.json ---------------------------------------------------------------------------

std::optional<std::int64_t> CaseStamp(const nlohmann::json& row, std::string_view key) {
    // A stamp the row leaves out gives nullopt, which is how a missing written or captured stamp
    // is expected.
    const auto value = row.find(std::string(key));
    if (value == row.end()) return std::nullopt;
    return value->get<std::int64_t>();
}

class ContractMarkFormatTest : public ContractCaseTest {};

TEST_P(ContractMarkFormatTest, WritesTheMarkAndTheStamps) {
    const std::vector<std::string> defaults(std::begin(contract::kDefaultTextFields),
                                            std::end(contract::kDefaultTextFields));
    // A row marked writing asks for the header of a frame still being written; otherwise the frame
    // is whole.
    const contract::FrameState state =
        Row().at("writing").get<bool>() ? contract::FrameState::kBeingWritten : contract::FrameState::kWhole;
    // The written stamp is read from every row, while captured may be absent and is then nullopt.
    const contract::FrameStamps stamps{Row().at("written").get<std::int64_t>(), CaseStamp(Row(), "captured")};
    const std::string header =
        contract::FormatMarkedHeader(Row().at("sequence").get<std::int32_t>(), Row().at("width").get<std::uint32_t>(),
                                     Row().at("height").get<std::uint32_t>(), defaults, state, stamps);
    EXPECT_EQ(header, Text("text"));
    // The marked form a writer writes before its next frame differs in the mark's one byte.
    if (state == contract::FrameState::kWhole) {
        // MarkedFormOf must turn the whole frame's header into exactly what FormatMarkedHeader
        // writes for the same frame while it is being written.
        const std::string marked = contract::MarkedFormOf(header);
        EXPECT_EQ(marked, contract::FormatMarkedHeader(Row().at("sequence").get<std::int32_t>(),
                                                       Row().at("width").get<std::uint32_t>(),
                                                       Row().at("height").get<std::uint32_t>(), defaults,
                                                       contract::FrameState::kBeingWritten, stamps));
        ASSERT_EQ(marked.size(), header.size());
        // Counts the positions where the two headers differ. Exactly one means only the mark's
        // byte changes, so the rewrite keeps the header's length and every other field.
        int differing = 0;
        for (std::size_t i = 0; i < header.size(); ++i) differing += marked[i] != header[i];
        EXPECT_EQ(differing, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractMarkFormatTest, ::testing::ValuesIn(ContractCases("marks.json", "format")),
                         ContractCaseName{});

class ContractMarkReadTest : public ContractCaseTest {};

TEST_P(ContractMarkReadTest, TellsTheWriterAndTheFramesState) {
    const std::vector<char> header = HeaderBytes(Row());
    const contract::WriterMark mark = contract::ReadWriterMark(contract::ParseFrameHeader(header.data()));
    const std::string writer = Row().at("writer").get<std::string>();
    ASSERT_TRUE(writer == "today" || writer == "marking") << "unknown writer " << writer;
    // A writer word other than today or marking stops the row before any mark is compared.
    EXPECT_EQ(mark.kind, writer == "today" ? contract::WriterKind::kToday : contract::WriterKind::kMarking);
    if (writer == "marking") {
        const std::string state = Row().at("state").get<std::string>();
        ASSERT_TRUE(state == "whole" || state == "being_written") << "unknown state " << state;
        EXPECT_EQ(mark.state, state == "whole" ? contract::FrameState::kWhole : contract::FrameState::kBeingWritten);
    } else {
        // Nothing of a writer of today's header is taken for a mark or a stamp.
        EXPECT_EQ(mark.state, contract::FrameState::kWhole);
    }
    // Stamps are compared for both kinds of writer, and a stamp the row leaves out must read as
    // nullopt.
    EXPECT_EQ(mark.written_ns, CaseStamp(Row(), "written"));
    EXPECT_EQ(mark.captured_ns, CaseStamp(Row(), "captured"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractMarkReadTest, ::testing::ValuesIn(ContractCases("marks.json", "read")),
                         ContractCaseName{});

class ContractMarkFoundTest : public ContractCaseTest {};

TEST_P(ContractMarkFoundTest, MarksTheFoundFrameBeforeTheFirstOwnFrame) {
    // The found text is wrapped as a row's text, so HeaderBytes lays it out like any text header,
    // with its NUL after it.
    const std::vector<char> header = HeaderBytes(nlohmann::json{{"text", Row().at("found")}});
    const contract::FrameHeader found = contract::ParseFrameHeader(header.data());
    const std::optional<std::string> mark = contract::MarkOfFoundHeader(found);
    // A row without a mark expects MarkOfFoundHeader to give nothing for that found header.
    if (!Row().contains("mark")) {
        EXPECT_EQ(mark, std::nullopt);
        return;
    }
    ASSERT_TRUE(mark);
    EXPECT_EQ(*mark, Text("mark"));
    // For a reader that holds the found frame, the mark is that same frame being rewritten.
    std::vector<char> marked(contract::kHeaderSize, '\0');
    // The mark is copied into zeroed header bytes, so it parses as a reader would find it in the
    // block.
    mark->copy(marked.data(), mark->size());
    const contract::FrameHeader parsed = contract::ParseFrameHeader(marked.data());
    // Holding the found frame's sequence, a reader must take the marked header as the same frame
    // rather than a new one, while still seeing that frame as being written.
    EXPECT_EQ(contract::AdoptFrame(parsed, found.sequence).adoption, contract::Adoption::kSameFrame);
    EXPECT_EQ(contract::ReadWriterMark(parsed).state, contract::FrameState::kBeingWritten);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractMarkFoundTest, ::testing::ValuesIn(ContractCases("marks.json", "found")),
                         ContractCaseName{});

// A header's 1024 bytes: its text's first 1024 bytes, then a NUL and zeros when there is room.
std::vector<char> HeaderBytesOf(const std::string& text) {
    // Unlike HeaderBytes, this cuts a long text instead of reporting it, so a header with no NUL
    // at all can be compared. A 1030-byte text keeps only its first 1024 bytes.
    std::vector<char> header(contract::kHeaderSize, '\0');
    text.copy(header.data(), std::min(text.size(), header.size()));
    return header;
}

class ContractSameHeaderTest : public ContractCaseTest {};

TEST_P(ContractSameHeaderTest, ComparesTheTextAndItsNul) {
    const std::vector<char> a = HeaderBytesOf(Text("a"));
    const std::vector<char> b = HeaderBytesOf(Text("b"));
    // Both orders are checked, so SameHeaderText must give the same answer whichever header comes
    // first.
    EXPECT_EQ(contract::SameHeaderText(a.data(), b.data()), Row().at("same").get<bool>());
    EXPECT_EQ(contract::SameHeaderText(b.data(), a.data()), Row().at("same").get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractSameHeaderTest,
                         ::testing::ValuesIn(ContractCases("marks.json", "same_header")), ContractCaseName{});

// --- frames.json --------------------------------------------------------------------------

class ContractFrameTest : public ContractCaseTest {};

TEST_P(ContractFrameTest, FitsTheBlockOrNot) {
    // Width and height are read as 64-bit values, so a row can give sizes beyond the 32-bit range
    // and still reach FrameFitsBlock.
    EXPECT_EQ(contract::FrameFitsBlock(Row().at("width").get<std::int64_t>(), Row().at("height").get<std::int64_t>()),
              Row().at("fits").get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractFrameTest, ::testing::ValuesIn(ContractCases("frames.json", "frames")),
                         ContractCaseName{});

}  // namespace
