/*
 * Shared command-line plumbing on CLI11: the common help and version flags, a numeric validator
 * with a readable range, and one parse call that turns CLI11's help, version and error exceptions
 * into an exit status.
 */
#include "apps/common/command_line.h"

#include <cmath>
#include <sstream>

namespace apps {

const char* ProjectVersion() { return QUILLET_VERSION; }

void AddCommonOptions(CLI::App& app) {
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.set_version_flag("--version", std::string(app.get_name()) + " " + ProjectVersion(), "Show the version and exit");
    // Makes the help show each option's default value.
    app.option_defaults()->always_capture_default();
    app.get_formatter()->column_width(46);
}

CLI::Validator FiniteRange(double low, double high) {
    std::ostringstream range, bounds;
    range << "a number from " << low << " to " << high;
    bounds << "[" << low << " - " << high << "]";
    const std::string description = range.str();
    return CLI::Validator(
        [low, high, description](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value)) return "expected " + description + ", not \"" + text + "\"";
            // Zero counts as written only when no nonzero digit appears, or the first appears
            // after the exponent: "0e5" passes, while "1e-400", which parses to 0.0, is refused.
            const bool written_as_zero = text.find_first_of("123456789") == std::string::npos ||
                                         text.find_first_of("123456789") > text.find_first_of("eE");
            if (!std::isfinite(value) || value < low || value > high || (value == 0.0 && !written_as_zero)) {
                return "expected " + description + ", not " + text;
            }
            return std::string();
        },
        bounds.str());
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err) {
    // CLI11's CallForHelp and CallForVersion derive from ParseError, so they must be caught first
    // or they would be reported as errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& failure) {
        err << app.get_name() << ": " << failure.what() << "\n"
            << "Run " << app.get_name() << " --help for the options.\n";
        return kExitBadInput;
    }
    return std::nullopt;
}

}  // namespace apps
