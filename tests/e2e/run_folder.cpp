/*
 * Builds a throwaway installation of the host under the temporary folder and runs the host there
 * as a child process. Start forks and execs with a merged environment, and WaitForExit reaps the
 * child or kills it on timeout. RunHost, RunHostFrom and RunHostCaptured combine the two, the last
 * one reading standard output and error through a pipe before it waits. The /proc scan and the
 * shared-memory probe let tests check that a companion and its frame block are gone after the host
 * ends.
 */
#include "tests/e2e/run_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Start copies the inherited variables from this list.
extern char** environ;

namespace testing_support {

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching again from at + 1 counts overlaps, so "aa" in "aaa" gives 2; an empty part matches
    // at every position, giving text.size() + 1.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

namespace fs = std::filesystem;

RunFolder::RunFolder(const std::string& name, bool with_companion) {
    // The process id keeps test processes that run in parallel apart, and remove_all clears
    // whatever an earlier run with the same id left.
    path_ = fs::temp_directory_path() / ("quillet-e2e-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    const fs::path built = QUILLET_RUN_DIR;
    fs::create_directories(path_ / "plugins" / "VantorQuillet");
    fs::copy_file(built / "quillet-host", path_ / "quillet-host");
    fs::copy_file(built / "libHostApi.so", path_ / "libHostApi.so");
    fs::copy_file(built / "libquillet-writer.so.1", path_ / "libquillet-writer.so.1");
    fs::copy_file(built / "plugins" / "Quillet.so", path_ / "plugins" / "Quillet.so");
    fs::copy(built / "shaders", path_ / "shaders", fs::copy_options::recursive);
    if (with_companion) {
        fs::copy_file(built / "plugins" / "VantorQuillet" / "Quillet.exe",
                      path_ / "plugins" / "VantorQuillet" / "Quillet.exe");
    }
    // The modes of an installation whatever the umask, so the trust check takes what it should.
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        // Only files directly inside a folder named shaders get 0644; folders, the host, the
        // libraries, the plug-in and the companion get 0755.
        const bool plain_file = entry.is_regular_file() && entry.path().parent_path().filename() == "shaders";
        fs::permissions(entry.path(), fs::perms(plain_file ? 0644 : 0755));
    }
    // The recursive iterator never visits path_ itself, so its mode is set here.
    fs::permissions(path_, fs::perms(0755));
}

RunFolder::~RunFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void RunFolder::CopyFromBuild(const std::string& relative) const {
    fs::copy(fs::path(QUILLET_RUN_DIR) / relative, path_ / relative, fs::copy_options::recursive);
}

void RunFolder::Write(const std::string& relative, const std::string& text) const {
    // Truncates an existing file; when the parent folder is missing, nothing is written and no
    // error is raised.
    std::ofstream(path_ / relative, std::ios::binary) << text;
}

std::string RunFolder::Read(const std::string& relative) const {
    // A missing file reads as an empty string.
    std::ifstream file(path_ / relative, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int RunFolder::RunHost(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment, double interrupt_after,
                       int timeout_seconds) const {
    return RunHostFrom(path_.string(), arguments, environment, interrupt_after, timeout_seconds);
}

int RunFolder::RunHostFrom(const std::string& caller_folder, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, double interrupt_after,
                           int timeout_seconds) const {
    const int host = Start((path_ / "quillet-host").string(), arguments, environment, caller_folder);
    // -2 stands for a failed fork, apart from the -1 of a child killed on timeout; a failed chdir
    // or execve shows up as 126 or 127 through WaitForExit.
    if (host < 0) return -2;
    if (interrupt_after > 0.0) {
        // Not reaped yet, so the id cannot have gone to another process.
        std::this_thread::sleep_for(std::chrono::duration<double>(interrupt_after));
        ::kill(host, SIGINT);
    }
    return WaitForExit(host, timeout_seconds);
}

RunFolder::CapturedRun RunFolder::RunHostCaptured(const std::vector<std::string>& arguments,
                                                  const std::map<std::string, std::string>& environment,
                                                  int timeout_seconds) const {
    CapturedRun run;
    int pipe_ends[2];
    // O_CLOEXEC keeps both ends out of the exec'd host; the child gets the write end only as its
    // dup2'd stdout and stderr, which do not carry the flag.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return run;
    const int host = Start((path_ / "quillet-host").string(), arguments, environment, path_.string(), pipe_ends[1]);
    ::close(pipe_ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (host > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{pipe_ends[0], POLLIN, 0};
        // A poll timeout or interruption goes back to the top, where the deadline check ends the
        // loop.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        // 0 marks the pipe's end; a read error leaves output_ended false.
        if (got <= 0) {
            run.output_ended = got == 0;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    // A host still running when reading stopped gets 10 more seconds before it is killed; a failed
    // fork or pipe leaves status at -1.
    if (host > 0) run.status = WaitForExit(host, 10.0);
    return run;
}

int Start(const std::string& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment, const std::string& folder, int output) {
    std::vector<std::string> argument_texts{program};
    // argv[0] is the path itself, since execve does not search PATH.
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment_texts;
    for (char** entry = environ; *entry; ++entry) {
        // A variable given here replaces the inherited one.
        const std::string text = *entry;
        // With QUILLET_COMPANION_PATTERN=x inherited and {QUILLET_COMPANION_PATTERN, test} passed,
        // only QUILLET_COMPANION_PATTERN=test reaches the child.
        if (!environment.count(text.substr(0, text.find('=')))) environment_texts.push_back(text);
    }
    for (const auto& [key, value] : environment) environment_texts.push_back(key + "=" + value);
    // The text vectors are complete before pointers into them are taken, so no reallocation moves
    // them; all allocation happens before fork, leaving the child only chdir, dup2, execve and
    // _exit.
    std::vector<char*> argv, envp;
    for (auto& text : argument_texts) argv.push_back(text.data());
    for (auto& text : environment_texts) envp.push_back(text.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit skips the parent's exit handlers and the stdio buffers copied by fork; 126 marks a
        // setup failure, 127 a failed execve.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        if (output >= 0 && (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // -1 when fork failed.
    return child;
}

int WaitForExit(int pid, double seconds) {
    int status = 0;
    // WNOHANG lets WaitFor poll every 20 ms, and a match also reaps the child.
    const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    // The blocking waitpid after SIGKILL reaps the child, so no zombie stays.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // A death by signal maps to 128 plus the signal's number, as shells report it: SIGINT gives
    // 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<int> ProcessesWithArgument(const std::string& text) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes; this process is left out.
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::stringstream command_line;
        command_line << file.rdbuf();
        // cmdline holds the arguments separated by NUL bytes, so text matches within one argument
        // unless it contains a NUL.
        std::string arguments = command_line.str();
        if (arguments.empty()) continue;  // a zombie or a kernel thread
        if (arguments.find(text) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

bool SharedMemoryExists(const std::string& name) {
    // Without O_CREAT this only opens an existing object; any failure, a permission denial
    // included, reads as absent.
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

void ExpectNothingLeftBehind(const std::string& scene_key) {
    EXPECT_TRUE(WaitFor([&] { return ProcessesWithArgument(scene_key).empty(); }, 10.0))
        << "a companion outlived the host";
    // Companions are found by the scene key in their command line, and the block by /PCQuillet
    // followed by the key; each check may take up to 10 seconds.
    EXPECT_TRUE(WaitFor([&] { return !SharedMemoryExists("/PCQuillet" + scene_key); }, 10.0))
        << "the frame block's name was left behind";
}

}  // namespace testing_support
