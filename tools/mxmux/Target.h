// The new file mux and repair write, checked before any work: newfile's
// words become mxmux's Error here and nowhere else.
#pragma once

#include <string>

#include "Error.h"
#include "tools/newfile/NewFile.h"

namespace mxmux {

inline Error failure(const newfile::Problem& problem) { return problem ? Error(problem.text()) : Error(); }

// Why no new file is written at out: it is source, the file it is made from
// (itself: the words after the name), something is in the way (replace: -y
// was given), or no file can take the name.
inline Error refuseTarget(const std::string& out, const std::string& source, bool replace, const char* itself) {
    if (newfile::sameFile(out, source)) return Error(out + itself);
    if (newfile::Problem p = newfile::refuseTarget(out, replace)) return failure(p);
    return failure(newfile::refuseName(out));
}

}  // namespace mxmux
