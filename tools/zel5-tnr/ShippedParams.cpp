// The shipped parameter file is the core's preset "recommended".
#include "Commands.h"

#include "integration/Settings.h"

const char* zel5::cli::shippedParamsJson() { return zel5::integration::presetFileText("recommended"); }
