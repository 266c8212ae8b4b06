/*
 * Runs the validation. It finds the plug-in modules and opens each one once through the
 * trusted-file check. It then runs every selected check against that module in a forked child,
 * inside a fresh temporary folder, and prints one row per check plus a repeat command for each
 * failure. RunInChild lets the child run the check and send back a one-letter verdict and its
 * detail through a pipe. The parent polls that pipe against a deadline, kills the child on timeout
 * and reaps it. A check passes only when the child reported 'P' and also exited with status 0.
 */
#include "apps/host/validation.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "apps/common/command_line.h"
#include "apps/host/posix/validation_checks.h"
#include "platform/posix/trusted_file.h"

namespace apps {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The parent's view of one check; seconds runs from just before the fork until the child has been
// reaped.
struct ChildResult {
    bool passed = false;
    std::string detail;
    double seconds = 0.0;
};

// A signal death names the number and its strsignal text; any other status gives the exit code,
// e.g. a child ending in exit(1) gives "exited with status 1".
std::string DescribeStatus(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return std::string("crashed with signal ") + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Runs one check in a child process inside `folder`; its outcome comes back through a pipe.
ChildResult RunInChild(const ValidationCheck& check, const CheckContext& context, const fs::path& folder,
                       double timeout_seconds) {
    ChildResult result;
    int channel[2];
    // Without a pipe no child is made, and the check fails with zero seconds.
    if (::pipe(channel) != 0) return {false, std::string("cannot make a pipe: ") + std::strerror(errno), 0.0};
    // Pending stdio output is flushed before forking so the child, which leaves through std::exit,
    // does not write a second copy of it.
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return {false, std::string("cannot fork: ") + std::strerror(errno), 0.0};
    // The child keeps only the write end, runs the check from inside the working folder and sends
    // its verdict.
    if (child == 0) {
        ::close(channel[0]);
        CheckOutcome outcome;
        if (::chdir(folder.c_str()) != 0) {
            outcome = {false, "cannot enter the working folder"};
        } else {
            outcome = check.run(context);
        }
        // The message is one verdict byte followed by the detail, e.g. a pass with detail "done"
        // is sent as "Pdone".
        const std::string message = (outcome.passed ? "P" : "F") + outcome.detail;
        // The write result is not checked; if nothing arrives, the parent reports the exit status
        // "before reporting" instead.
        const ssize_t written = ::write(channel[1], message.data(), message.size());
        (void)written;
        ::close(channel[1]);
        // A normal exit, so a leak checker in the build gets its say in the exit status.
        std::exit(outcome.passed ? 0 : 1);
    }
    ::close(channel[1]);
    std::string message;
    bool timed_out = false;
    // The deadline counts from before the fork, so fork time is charged against the timeout too.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
    for (;;) {
        // Whole milliseconds left, truncated, so less than 1 ms remaining already counts as timed
        // out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd readable{channel[0], POLLIN, 0};
        // Each poll waits at most one second so the deadline is re-checked; a poll timeout or
        // error (such as EINTR) just loops.
        if (::poll(&readable, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got <= 0) break;  // the child closed its end: done or dead
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    // Only a timed-out child is killed; waitpid is then retried across EINTR, so the child is
    // always reaped.
    if (timed_out) ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (timed_out) {
        result.detail = "hung: no outcome within " + std::to_string(static_cast<int>(timeout_seconds)) + " s";
    } else if (message.empty()) {
        result.detail = DescribeStatus(status) + " before reporting";
    } else {
        // Both must hold: a 'P' verdict and a clean exit 0. A child that reported 'P' but then
        // crashed or exited non-zero fails, with "; then crashed with signal …" added to its
        // detail.
        result.passed = message[0] == 'P' && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        result.detail = message.substr(1);
        if (message[0] == 'P' && !result.passed) result.detail += "; then " + DescribeStatus(status);
    }
    return result;
}

// Takes only regular .so files directly in plugins_dir, made absolute and sorted so runs go in a
// stable order; an unreadable or missing folder gives an empty list.
std::vector<fs::path> Modules(const std::string& plugins_dir) {
    std::vector<fs::path> modules;
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator(plugins_dir, failure)) {
        if (entry.is_regular_file() && entry.path().extension() == ".so") modules.push_back(fs::absolute(entry.path()));
    }
    std::sort(modules.begin(), modules.end());
    return modules;
}

}  // namespace

int RunValidation(const ValidationOptions& options) {
    const std::vector<fs::path> modules = Modules(options.plugins_dir);
    // With no modules there is nothing to validate, and the run fails.
    if (modules.empty()) {
        std::fprintf(stderr, "quillet-host: no plug-in modules in %s\n", options.plugins_dir.c_str());
        return 1;
    }
    const std::span<const ValidationCheck> checks = ValidationChecks();
    // An unknown --check name lists every known check and ends with the bad-input code.
    if (!options.check.empty() &&
        std::none_of(checks.begin(), checks.end(), [&](const ValidationCheck& check) { return options.check == check.name; })) {
        std::fprintf(stderr, "quillet-host: no check named \"%s\"; the checks are:\n", options.check.c_str());
        for (const ValidationCheck& check : checks) std::fprintf(stderr, "  %s\n", check.name);
        return kExitBadInput;
    }
    // The seed is either the given one or two 32-bit random_device draws joined as high and low
    // halves; it is printed so any run can be repeated exactly.
    const std::uint64_t seed = options.seed ? *options.seed : std::random_device{}() * 4294967296ull + std::random_device{}();

    // An empty working folder with the shaders, so the modules' relative paths resolve and a
    // companion start finds no program.
    std::string folder_template = (fs::temp_directory_path() / "quillet-validate-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so folder_template then names
    // the created folder.
    if (!::mkdtemp(folder_template.data())) {
        std::fprintf(stderr, "quillet-host: cannot make a working folder: %s\n", std::strerror(errno));
        return 1;
    }
    const fs::path folder = folder_template;
    std::error_code ignored;
    // The shaders are copied from the current folder; a failed or missing copy is ignored and
    // simply leaves no shaders there.
    fs::copy("shaders", folder / "shaders", fs::copy_options::recursive, ignored);

    std::printf("quillet-host --validate, seed %llu\n", static_cast<unsigned long long>(seed));
    int passes = 0, failures = 0;
    for (const fs::path& module : modules) {
        std::printf("\n%s\n%-28s %-6s %8s  %s\n", module.c_str(), "check", "result", "seconds", "detail");
        // Checked once here; every child loads this file through the descriptor it inherits.
        const platform::TrustedFile file = platform::OpenTrustedFile(module.string(), platform::TrustedUse::kModule);
        // A module that fails the trusted check counts as one failure, and none of its checks run.
        if (!file.descriptor.IsValid()) {
            ++failures;
            std::printf("%-28s %-6s %8s  not loaded: %s\n", "trusted file", "FAIL", "",
                        file.reason.empty() ? std::strerror(file.error) : file.reason.c_str());
            continue;
        }
        // Only the descriptor number travels in the context; each forked child inherits the open
        // file.
        const CheckContext context{file.descriptor.Get(), seed};
        for (const ValidationCheck& check : checks) {
            if (!options.check.empty() && options.check != check.name) continue;
            const ChildResult result = RunInChild(check, context, folder, options.timeout_seconds);
            std::printf("%-28s %-6s %8.2f  %s\n", check.name, result.passed ? "pass" : "FAIL", result.seconds,
                        result.detail.c_str());
            if (result.passed) ++passes;
            if (!result.passed) {
                ++failures;
                // Each failure is followed by the exact command line that reruns just that check
                // with the same seed.
                std::printf("%-28s %-6s %8s  repeat: quillet-host --validate --check=%s --seed=%llu\n", "", "", "",
                            check.name, static_cast<unsigned long long>(seed));
            }
            std::fflush(stdout);
        }
    }
    // The working folder goes once every module is done; the exit code is 1 if anything failed.
    fs::remove_all(folder, ignored);
    std::printf("\n%d passed, %d failed\n", passes, failures);
    return failures ? 1 : 0;
}

}  // namespace apps
