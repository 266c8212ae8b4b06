// quillet-host: a minimal host application for source plug-ins.
#include <cstdio>

#include "apps/common/stop_request.h"
#include "apps/host/host_application.h"
#include "apps/host/host_log.h"
#include "apps/host/validation.h"

int main(int argc, char** argv) {
    if (apps::IsValidationCommand(argc, argv)) return apps::RunValidationCommand(argc, argv);
    apps::HostOptions options;
    std::string error;
    if (!apps::ParseHostOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "quillet-host: %s\n%s", error.c_str(), apps::HostUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(apps::HostUsage(), stdout);
        return 0;
    }
    const std::atomic<bool>& stop = apps::StopRequestedOnSignal();
    apps::HostLog log(options.log_path);
    if (!log.IsOpen()) std::fprintf(stderr, "quillet-host: cannot open %s; logging to standard error only\n",
                                    options.log_path.c_str());
    apps::HostApplication host(options);
    return host.Run(stop);
}
