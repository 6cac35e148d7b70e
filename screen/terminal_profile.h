// Forwards to screen/posix/terminal_profile.h for the files of app/ and tests/windows/
// that still include this path; to be removed once they include the new one.
#pragma once

#include "screen/posix/terminal_profile.h"
