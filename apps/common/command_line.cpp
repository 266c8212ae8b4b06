#include "apps/common/command_line.h"

namespace apps {

const char* ProjectVersion() { return QUILLET_VERSION; }

void AddCommonOptions(CLI::App& app) {
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.set_version_flag("--version", std::string(app.get_name()) + " " + ProjectVersion(), "Show the version and exit");
    app.option_defaults()->always_capture_default();
    app.get_formatter()->column_width(46);
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err) {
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
