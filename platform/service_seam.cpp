// The replaceable clock and program starter, the same on every system. Reading the seam takes no
// lock: the tick is read on every host frame.
#include <utility>

#include "platform/platform.h"
#include "platform/replaceable.h"
#include "platform/service_seam.h"

namespace platform {
namespace {

Replaceable<TickSource> g_tick_source;
Replaceable<ProgramStarter> g_program_starter;

}  // namespace

std::uint32_t TickCount() {
    const TickSource* source = g_tick_source.Get();
    return source ? (*source)() : SystemTickCount();
}

ProgramStart StartProgram(const char* path, const char* parameters, const char* output_path) {
    const ProgramStarter* starter = g_program_starter.Get();
    return starter ? (*starter)(path, parameters, output_path) : SystemStartProgram(path, parameters, output_path);
}

TickSource SetTickSource(TickSource source) { return g_tick_source.Replace(std::move(source)); }

ProgramStarter SetProgramStarter(ProgramStarter starter) {
    return g_program_starter.Replace(std::move(starter));
}

}  // namespace platform
