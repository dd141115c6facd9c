// Every record type at once.
#pragma once

#include "records/ByteSink.h"
#include "records/Formats.h"
#include "records/Headers.h"
#include "records/Indexes.h"
#include "records/Result.h"
