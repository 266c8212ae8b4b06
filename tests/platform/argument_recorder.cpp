// Writes the arguments it was started with, one per line, to the file named by
// QUILLET_ARGUMENT_FILE, after their count. With QUILLET_DESCRIPTOR_FILE set, it first writes there
// the descriptors it was started with, one per line.
#ifndef _WIN32
#include <dirent.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef RECORDER_LIBRARY
// From a library the loader must find, so that what it finds is run.
extern "C" int RecordedArgumentCount(int argc);
#else
static int RecordedArgumentCount(int argc) { return argc - 1; }
#endif

// Writes `text` to `path` whole: first under a name of its own, then renamed.
static bool WriteWhole(const char* path, const std::string& text) {
    const std::string temporary = std::string(path) + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return false;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return std::rename(temporary.c_str(), path) == 0;
}

#ifndef _WIN32
static std::string Descriptors() {
    std::string list;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return "cannot list\n";
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(::dirfd(folder))) continue;
        list += name + "\n";
    }
    ::closedir(folder);
    return list;
}
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    if (const char* descriptors = std::getenv("QUILLET_DESCRIPTOR_FILE")) {
        if (!WriteWhole(descriptors, Descriptors())) return 5;
    }
#endif
    const char* path = std::getenv("QUILLET_ARGUMENT_FILE");
    if (!path) return 2;
    std::string text = std::to_string(RecordedArgumentCount(argc)) + "\n";
    for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
    return WriteWhole(path, text) ? 0 : 4;
}
