/*
 * Builds the quillet-host command line, fills HostOptions from it, and then makes its paths
 * absolute. ParseHostOptions must run before ResolveHostPaths, because it records which path
 * options the user gave, and ResolveHostPaths uses those flags to choose each path's base folder.
 * Validation options are registered on the same app but stored only after parsing, through the
 * function AddValidationOptions returns.
 */
#include "apps/host/host_options.h"

#include <filesystem>

#include "apps/common/command_line.h"
#include "apps/host/canvas_publisher.h"
#include "apps/host/plugin_module.h"
#include "apps/host/validation_options.h"
#include "contract/block_layout.h"

namespace apps {

std::optional<int> ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::ostream& out,
                                    std::ostream& err) {
    CLI::App app(
        "Loads every plug-in in the plug-ins folder, renders the current scene of the scene file frame by frame\n"
        "and writes the configuration back on exit. Paths given here are taken from the folder it is started\n"
        "in; the defaults lie in the host's own folder (the folder of this program), where it runs.",
        "quillet-host");
    AddCommonOptions(app);
    // Each option writes straight into its field, so a field keeps its HostOptions default when
    // the option is absent.
    app.add_option("--scenes", options.scenes_path, "Scene configuration (JSON), which must exist; the default one is made\n"
                   "from a default scene when missing")
        ->type_name("FILE");
    app.add_option("--seconds", options.seconds, "Run time in seconds; 0: until interrupted")
        ->type_name("N")
        ->check(FiniteRange(0.0, 86400.0));
    // The range starts at 1, so frames stays 0 only when the option is absent, which HostOptions
    // reads as no limit by count.
    app.add_option("--frames", options.frames, "Frames to render, 1 or more; takes precedence over --seconds")
        ->type_name("N")
        ->default_str("unlimited")
        ->check(CLI::Range(1L, 100000000L));
    app.add_option("--fps", options.fps, "Frames per second")->type_name("N")->check(FiniteRange(1.0, 240.0));
    app.add_option("--out", options.out_dir,
                   "Folder for a PNG snapshot of the canvas every second (frame-00000.png, ...) and last.png")
        ->type_name("DIR")
        ->default_str("none");
    app.add_option("--plugins", options.plugins_dir,
                   std::string("Folder of the plug-ins (*") + PluginModule::Suffix() + ") to load")->type_name("DIR");
    app.add_option("--log", options.log_path, "Log file, appended to")->type_name("FILE");
    app.add_option("--publish", options.publish_channel,
                   "Write every composed canvas into this channel's frame block, for any reader to show the\n"
                   "scene live (examples/gstreamer/watch.sh CHANNEL); a canvas of at most " +
                       std::to_string(contract::kMaxPixels) + " pixels")
        ->type_name("CHANNEL")
        ->default_str("none")
        ->check(CLI::Validator([](std::string& channel) { return PublishChannelRefusal(channel); }, ""));

    // The returned function is called only after ParseCommandLine has filled the parsed values.
    const auto store_validation_options = AddValidationOptions(app, options);
    app.footer(
        "Exit status:\n"
        "  0    ran and showed what was asked\n"
        "  1    ran, but something asked for could not be done (no plug-in, a source of unknown class, a\n"
        "       companion that did not start or stopped sending frames, the frame rate not held, an output\n"
        "       folder not writable, the scene file in use by another host or not saved, also after Ctrl-C)\n"
        "  2    bad command line or scene configuration (the file is left untouched), or a --scenes file\n"
        "       that does not exist (nothing is made)\n"
        "  130  interrupted (Ctrl-C, SIGTERM or SIGHUP), after saving the configuration");
    const auto status = ParseCommandLine(app, argc, argv, out, err);
    // app.count reports how often an option appeared, so a path that is given explicitly with its
    // default value still counts as given and is resolved against the caller's folder.
    options.scenes_given = app.count("--scenes") > 0;
    options.out_given = app.count("--out") > 0;
    options.plugins_given = app.count("--plugins") > 0;
    options.log_given = app.count("--log") > 0;
    store_validation_options();
    return status;
}

// Each path is joined to its base and lexically normalised, and an absolute path replaces the base
// when joined. For example, a given "out/../h.log" started in /home/u becomes /home/u/h.log, and
// the default logs/host.log with host folder /opt/q becomes /opt/q/logs/host.log.
void ResolveHostPaths(HostOptions& options, const std::string& caller_folder, const std::string& host_folder) {
    namespace fs = std::filesystem;
    const auto resolve = [&](std::string& path, bool given) {
        // An empty path stays empty: out_dir empty means no snapshots, and joining it would turn
        // it into the base folder itself.
        if (path.empty()) return;
        const fs::path base = given ? caller_folder : host_folder;
        path = (base / fs::path(path)).lexically_normal().string();
    };
    resolve(options.scenes_path, options.scenes_given);
    resolve(options.out_dir, options.out_given);
    resolve(options.plugins_dir, options.plugins_given);
    resolve(options.log_path, options.log_given);
}

}  // namespace apps
