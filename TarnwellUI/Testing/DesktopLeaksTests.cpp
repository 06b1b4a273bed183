#include "TarnwellUI/Testing/DesktopLeakSuppressions.h"
