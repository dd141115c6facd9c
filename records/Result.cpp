/*
 * Builds the one-line error text that a record's read fails with.
 */
#include "records/Result.h"

namespace records {

std::string tooShort(const char* record, size_t have, size_t need) {
    return std::string(record) + ": " + std::to_string(have) + " bytes, needs " + std::to_string(need);
}

}  // namespace records
