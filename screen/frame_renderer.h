// Forwards to screen/posix/frame_renderer.h for the files of app/ and tests/windows/
// that still include this path; to be removed once they include the new one.
#pragma once

#include "screen/posix/frame_renderer.h"
