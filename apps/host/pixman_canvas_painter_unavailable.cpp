// Builds without pixman (the Windows build) paint with the portable painter alone.
#include "apps/host/canvas_painter.h"

namespace apps {

std::unique_ptr<CanvasPainter> MakePixmanPainter(RgbaImage&) {
    return nullptr;
}

}  // namespace apps
