// Writes the arguments it was started with, one per line, to the file named by
// QUILLET_ARGUMENT_FILE, after their count.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* path = std::getenv("QUILLET_ARGUMENT_FILE");
    if (!path) return 2;
    const std::string temporary = std::string(path) + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return 3;
    std::fprintf(file, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return std::rename(temporary.c_str(), path) == 0 ? 0 : 4;
}
