#pragma once

// Leaks inside the desktop libraries Qt loads (fonts, the session bus) are not ours. Include this in
// exactly one source of each test program that starts Qt.
#include "Platform/Testing/LeakSuppressions.h"
