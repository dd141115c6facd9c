// mxmux repair: completes a file a crashed writer left, in place or into a new file.
#pragma once

#include <string>
#include <vector>

#include "Error.h"

namespace mxmux {

// Its line of the usage, also in mxmux --help.
inline constexpr char repairUsage[] = "       mxmux repair DAMAGED.avi [-o OUT.avi [-y]] [--json]\n";

// The arguments after "repair"; none when repaired or whole, else the
// sentence and exit status: 1 refused or failed, 2 a usage error.
Error runRepair(const std::vector<std::string>& args);

}  // namespace mxmux
