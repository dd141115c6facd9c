// The host's records turned into the writer's own description, and the
// options of the writers the entry points create.
#pragma once

#include "avi/AviWriter.h"
#include "avi/StreamSetup.h"
#include <mx_qorn/mx_qorn.h>

namespace plugin {

avi::StreamSetup streamSetupOf(const EncParam& param);

// The shipped values; tests lower the segment limit here for the writers
// created after.
avi::WriterOptions& newWriterOptions();

}  // namespace plugin
