// inspect --report's page as a new file: refused before any work where
// the output's rules say no, then written beside its name and renamed into
// place when whole.
#pragma once

#include <string>

#include "Error.h"

namespace mxmux {

// Why no page is written at out for input (replace: -y was given).
Error refuseReport(const std::string& out, const std::string& input, bool replace);

// The page's bytes at out, through a temporary file; nothing at out on failure.
Error writeReport(const std::string& out, const std::string& page, bool replace);

}  // namespace mxmux
