#include "apps/host/host_options.h"

#include <charconv>
#include <cstring>

namespace apps {
namespace {

template <typename Number>
bool ParseNumber(const char* text, Number low, Number high, Number& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, failure] = std::from_chars(text, end, value);
    return failure == std::errc() && stop == end && value >= low && value <= high;
}

}  // namespace

const char* HostUsage() {
    return "usage: quillet-host [--scenes FILE] [--seconds N | --frames N] [--fps N] [--out DIR]\n"
           "                    [--plugins DIR] [--log FILE]\n"
           "Loads every plug-in in the plug-ins folder, renders the current scene of FILE\n"
           "(default scenes.json) and writes the configuration back on exit. With --out, a PNG\n"
           "snapshot of the canvas every second and the last frame as last.png.\n";
}

bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = option == "--scenes" || option == "--seconds" || option == "--frames" ||
                            option == "--fps" || option == "--out" || option == "--plugins" || option == "--log"
                        ? option + " needs a value"
                        : "unknown option " + option;
            return false;
        }
        const char* value = argv[++i];
        if (option == "--scenes") {
            options.scenes_path = value;
        } else if (option == "--out") {
            options.out_dir = value;
        } else if (option == "--plugins") {
            options.plugins_dir = value;
        } else if (option == "--log") {
            options.log_path = value;
        } else if (option == "--seconds") {
            if (!ParseNumber(value, 0.0, 86400.0, options.seconds)) {
                error = "--seconds takes a number from 0 to 86400, not \"" + std::string(value) + "\"";
                return false;
            }
        } else if (option == "--frames") {
            if (!ParseNumber(value, 0L, 100000000L, options.frames)) {
                error = "--frames takes a whole number from 0 to 100000000, not \"" + std::string(value) + "\"";
                return false;
            }
        } else if (option == "--fps") {
            if (!ParseNumber(value, 1.0, 240.0, options.fps)) {
                error = "--fps takes a number from 1 to 240, not \"" + std::string(value) + "\"";
                return false;
            }
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    return true;
}

}  // namespace apps
