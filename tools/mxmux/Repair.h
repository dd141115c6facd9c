// mxmux repair: completes a file a crashed writer left, in place or into a new file.
#pragma once

#include <string>
#include <vector>

namespace mxmux {

// Its line of the usage, also in mxmux --help.
inline constexpr char repairUsage[] = "       mxmux repair DAMAGED.avi [-o OUT.avi [-y]]\n";

// The arguments after "repair"; the exit status: 0 repaired or whole, 1
// refused or failed, 2 a usage error.
int runRepair(const std::vector<std::string>& args);

}  // namespace mxmux
