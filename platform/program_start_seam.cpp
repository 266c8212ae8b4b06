// The replaceable program starter, the same on every system.
#include "platform/program_start_seam.h"

#include <utility>

#include "platform/replaceable.h"

namespace platform {
namespace {

Replaceable<ProgramStarter> g_program_starter;

}  // namespace

ProgramStart StartProgram(const char* path, const char* parameters, const char* output_path) {
    const ProgramStarter* starter = g_program_starter.Get();
    return starter ? (*starter)(path, parameters, output_path) : SystemStartProgram(path, parameters, output_path);
}

ProgramStarter SetProgramStarter(ProgramStarter starter) {
    return g_program_starter.Replace(std::move(starter));
}

}  // namespace platform
