// The plug-in as a host sees it: a library opened at run time, its two
// exports, and from then on only the slots of the tables they return.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <mx_qorn/mx_qorn.h>

namespace hostkit {

using LogMessageFunc = void (*)(const MxqChar*);
using LogFormatFunc = void (*)(const MxqChar*, ...);

class Plugin {
public:
    enum class Failure { none, library, exports, tables };

    Plugin() = default;
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Opens the library and takes both tables; on failure, error() says why.
    bool load(const std::filesystem::path& path) { return open(path) && takeTables(); }
    // The two steps of load, for a host that logs between them: the
    // exports may log.
    bool open(const std::filesystem::path& path);
    bool takeTables();

    Failure failure() const { return failure_; }
    // library: the system's own reason (dlerror's text, or "error N" on
    // Windows); exports and tables: a sentence naming the path.
    const std::string& error() const { return error_; }
    // The call that opens a library on this system, for messages.
    static const char* loaderName();

    const FileFormatDesc* singleStreamTable() const { return single_; }
    const FileFormatDesc* multiStreamTable() const { return multi_; }

    // The log library the plug-in pulled in (by name on Linux, by the
    // ordinals the plug-in imports on Windows); false if absent.
    bool logFunctions(LogMessageFunc& message, LogFormatFunc& format) const;

private:
    void* library_ = nullptr;
    std::string path_;
    GetFileFormatsFunc getSingle_ = nullptr;
    GetFileMultiStreamFormatsFunc getMulti_ = nullptr;
    const FileFormatDesc* single_ = nullptr;
    const FileFormatDesc* multi_ = nullptr;
    Failure failure_ = Failure::none;
    std::string error_;
};

// The entry of a table with this file fourcc, or null.
const FileFormatDesc* findEntry(const FileFormatDesc* table, uint32_t fileFourcc);

// Whether the entry has every slot the calling style needs.
bool hasSingleStreamSlots(const FileFormatDesc& entry);
bool hasMultiStreamSlots(const FileFormatDesc& entry);

}  // namespace hostkit
