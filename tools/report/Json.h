// The JSON documents of mxmux inspect and repair (their schemas are in
// docs/schema/). Built from the same results the text is printed from.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "tools/aviread/ProfileCheck.h"
#include "tools/recovery/Recovery.h"

namespace report {

// What inspect found: the file's layout, with --check its problems, with
// --profile the profile's verdict. check and profile may be null.
nlohmann::json inspectJson(const aviread::AviFile& file, const aviread::CheckResult* check,
                           const codecs::PlayerProfile* profile, const aviread::ProfileReport* profileReport);

// What repair did or why it did not: path is the file named, written the
// file completed (itself, or -o's), sentence the text printed for a refusal
// or failure.
nlohmann::json repairJson(const std::string& path, const std::string& written, const recovery::RecoveryReport& r,
                          const std::string& sentence);

// The stable code of a refusal (docs/mxmux.md lists them).
const char* refusalCode(recovery::RecoveryReport::Refusal refusal);

// The document as printed: indented, one new line at the end.
std::string documentText(const nlohmann::json& document);

}  // namespace report
