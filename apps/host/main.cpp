// quillet-host: a minimal host application for source plug-ins.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "apps/common/command_line.h"
#include "apps/common/executable_folder.h"
#include "apps/common/process_facts.h"
#include "apps/common/stop_request.h"
#include "apps/host/host_application.h"
#include "apps/host/host_log.h"
#include "apps/host/validation.h"
#include "host/log.h"
#include "host/string.h"

int main(int argc, char** argv) {
    apps::HostOptions options;
    if (const auto status = apps::ParseHostOptions(argc, argv, options, std::cout, std::cerr)) return *status;

    // The host works inside its own folder, as an installed host does, so the plug-in's relative
    // paths (its companion, its shader) resolve wherever the host was started from.
    std::error_code failure;
    const std::string caller_folder = std::filesystem::current_path(failure).string();
    const std::string host_folder = apps::ExecutableFolder();
    if (!failure && !host_folder.empty()) std::filesystem::current_path(host_folder, failure);
    if (failure || host_folder.empty()) {
        std::fprintf(stderr, "quillet-host: cannot find or enter the folder of this program\n");
        return apps::kExitNotDone;
    }
    apps::ResolveHostPaths(options, caller_folder, host_folder);
    if (options.validate) {
        return apps::RunValidation({options.plugins_dir, options.validate_check, options.validate_seed});
    }

    const std::atomic<bool>& stop = apps::StopRequestedOnSignal();
    apps::HostLog log(options.log_path);
    if (!log.IsOpen()) {
        std::fprintf(stderr, "quillet-host: cannot use the log: %s; logging to standard error only\n",
                     log.OpenError().c_str());
    }
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? " " : "") + argv[i];
    const std::string start = std::string("quillet-host ") + apps::ProjectVersion() + ", process " +
                              std::to_string(apps::ProcessId()) + ", arguments \"" + arguments + "\", started in " +
                              caller_folder + ", running in " + host_folder + ", scene file " +
                              options.scenes_path + ", plug-ins " + options.plugins_dir;
    Log(L"host: %ls", String(start.c_str()).Array());
    apps::HostApplication host(options);
    const int status = host.Run(stop);
    // A log that was asked for and not kept is something not done.
    return status == apps::kExitOk && !log.IsOpen() ? apps::kExitNotDone : status;
}
