/*
 * Parses the demo companion's arguments with CLI11: the common options and three of its own, each
 * also readable from an environment variable, then MODE, HOST_PID and CHANNEL taken from what the
 * parser left untouched. Help, version and parse errors end the parse with the status
 * ParseCommandLine returns. A bad positional argument is reported through Refuse with
 * kExitBadInput.
 */
#include "apps/companion/companion_command_line.h"

#include <charconv>
#include <vector>

#include "apps/common/command_line.h"

namespace apps {
namespace {

constexpr const char* kProgram = "Quillet.exe";

// Prints the reason and a pointer to --help on `err`, and gives the status for bad input.
std::optional<int> Refuse(std::ostream& err, const std::string& reason) {
    err << kProgram << ": " << reason << "\n" << "Run " << kProgram << " --help for the options.\n";
    return kExitBadInput;
}

}  // namespace

std::optional<int> ParseCompanionCommandLine(int argc, const char* const* argv, CompanionArguments& arguments,
                                             std::ostream& out, std::ostream& err) {
    CLI::App app(
        "The demo companion: writes a moving picture (or a fixed test pattern, or solid red and blue frames in\n"
        "turn) into the frame block of CHANNEL\n"
        "until the host process HOST_PID is gone. One copy runs per channel and user: a second copy waits up to\n"
        "3 s for the first to let go of the channel, then exits with status 0.\n\n"
        "Positions: MODE (the plug-in passes \"4\"; any text is accepted), HOST_PID (the host's process id),\n"
        "CHANNEL (the scene key; a key holding spaces arrives as several arguments and is joined again).\n"
        "Options go before MODE: from MODE on every argument is taken as it stands, even one beginning\n"
        "with '-'.",
        kProgram);
    AddCommonOptions(app);
    // The first positional argument ends the options: it and all after it come back untouched.
    app.prefix_command();
    app.add_option("--sizes", arguments.sizes, "Frame sizes in turn, WIDTHxHEIGHT:SECONDS,...")
        ->envname("QUILLET_COMPANION_SIZES")
        ->type_name("LIST");
    // --pattern accepts only the three names; anything else is a parse error.
    app.add_option("--pattern", arguments.pattern,
                   "What to draw: moving; test (a fixed pattern); alternating (whole frames of solid red and solid\n"
                   "blue in turn, to count torn pictures by)")
        ->envname("QUILLET_COMPANION_PATTERN")
        ->check(CLI::IsMember({"moving", "test", "alternating"}));
    app.add_option("--fps", arguments.fps, "Frames per second")
        ->envname("QUILLET_COMPANION_FPS")
        ->check(FiniteRange(1.0, 120.0));
    app.footer("Exit status: 0 the host is gone, it was stopped, or another copy serves the channel;\n"
               "1 the frame block could not be used; 2 bad command line.");
    if (const auto status = ParseCommandLine(app, argc, argv, out, err)) return status;

    // What the parser passed through untouched: an option it did not know (before MODE), or the
    // "--" that ends the options, then MODE and all after it.
    std::vector<std::string> positions = app.remaining();
    // A leading "--" is dropped; a leftover starting with '-' and longer than one character is an
    // option the parser did not know, while a lone "-" stays a MODE.
    if (!positions.empty() && positions.front() == "--") {
        positions.erase(positions.begin());
    } else if (!positions.empty() && positions.front().size() > 1 && positions.front().front() == '-') {
        return Refuse(err, "The following argument was not expected: " + positions.front());
    }
    if (positions.size() < 3) {
        static const char* const kMissing[] = {"MODE", "HOST_PID", "CHANNEL"};
        // The count found picks the first missing name: none found reports MODE, one reports
        // HOST_PID, two report CHANNEL.
        return Refuse(err, std::string(kMissing[positions.size()]) + " is required");
    }
    arguments.mode = positions[0];
    const std::string& pid_text = positions[1];
    long pid = 0;
    const auto [end, failure] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // The whole text must parse to a long above zero: "12a" stops early, "0" and "-5" fail the
    // sign test, and "+5" does not parse.
    if (failure != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) {
        return Refuse(err, "HOST_PID: " + pid_text + " is not a process id (a whole number above 0)");
    }
    arguments.host_pid = pid;
    arguments.channel = positions[2];
    // For example the words "my" and "scene" become the channel "my scene".
    for (std::size_t word = 3; word < positions.size(); ++word) arguments.channel += " " + positions[word];
    return std::nullopt;
}

}  // namespace apps
