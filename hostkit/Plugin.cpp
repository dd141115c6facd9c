/*
 * Opens a plug-in library, looks up its two exports by name and calls them to obtain the format
 * tables. Control runs from open to takeTables, and each records a failure kind and text where it
 * fails. The free functions then search a table and test an entry's slots before a host calls
 * through them.
 */
#include "hostkit/Plugin.h"

#include "hostkit/Text.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostkit {

namespace {

#ifdef _WIN32
template <typename F>
F procAs(FARPROC proc) {
    // Through void (*)(), the one function type every other converts to silently.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}
#endif

// Gives null for a missing name. The cast to F is unchecked, so the caller must name the export's
// true signature.
template <typename F>
F symbol(void* library, const char* name) {
#ifdef _WIN32
    return procAs<F>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return reinterpret_cast<F>(dlsym(library, name));
#endif
}

}  // namespace

// The tables and their slot functions belong to the library, so files opened through them must be
// closed before this object goes.
Plugin::~Plugin() {
    if (!library_) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
}

const char* Plugin::loaderName() {
#ifdef _WIN32
    return "LoadLibraryW";
#else
    return "dlopen";
#endif
}

bool Plugin::open(const std::filesystem::path& path) {
    path_ = utf8Path(path);
#ifdef _WIN32
    library_ = LoadLibraryW(path.c_str());
    if (!library_) {
        failure_ = Failure::library;
        error_ = "error " + std::to_string(GetLastError());
        return false;
    }
#else
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the plug-in's symbols from serving libraries loaded later.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        failure_ = Failure::library;
        // Reading dlerror also clears it, so the text is fetched once and kept.
        const char* why = dlerror();
        error_ = why ? why : "dlopen failed";
        return false;
    }
#endif
    getSingle_ = symbol<GetFileFormatsFunc>(library_, "GetFileFormats");
    getMulti_ = symbol<GetFileMultiStreamFormatsFunc>(library_, "GetFileMultiStreamFormats");
    if (!getSingle_ || !getMulti_) {
        // The library stays loaded on this path; the destructor releases it.
        failure_ = Failure::exports;
        error_ = path_ + " does not export GetFileFormats and GetFileMultiStreamFormats";
        return false;
    }
    failure_ = Failure::none;
    return true;
}

bool Plugin::takeTables() {
    // Without both exports nothing is called, and the failure recorded by open stays in place.
    if (!getSingle_ || !getMulti_) return false;
    single_ = getSingle_();
    multi_ = getMulti_();
    if (!single_ || !multi_) {
        failure_ = Failure::tables;
        error_ = path_ + " returned no format table";
        return false;
    }
    return true;
}

bool Plugin::logFunctions(LogMessageFunc& message, LogFormatFunc& format) const {
    if (!library_) return false;
#ifdef _WIN32
    // This takes no reference on the module, so there is nothing to free.
    HMODULE log = GetModuleHandleW(L"ZQ_Log.dll");
    if (!log) return false;
    message = procAs<LogMessageFunc>(GetProcAddress(log, MAKEINTRESOURCEA(1)));
    format = procAs<LogFormatFunc>(GetProcAddress(log, MAKEINTRESOURCEA(2)));
#else
    // A handle's lookup covers its dependencies: this finds libZQ_Log's.
    message = symbol<LogMessageFunc>(library_, "LogMessage");
    format = symbol<LogFormatFunc>(library_, "LogFormat");
#endif
    return message && format;
}

// A zero fourcc ends the table, so searching for 0 finds nothing. A null table also gives null,
// and the first of duplicate entries wins.
const FileFormatDesc* findEntry(const FileFormatDesc* table, uint32_t fileFourcc) {
    for (const FileFormatDesc* entry = table; entry && entry->fourcc != 0; ++entry)
        if (entry->fourcc == fileFourcc) return entry;
    return nullptr;
}

bool hasSingleStreamSlots(const FileFormatDesc& entry) {
    const FileFormatSlot* s = entry.slots;
    return s[MXQ_SLOT_CREATE_MEDIA_FILE].raw && s[MXQ_SLOT_WRITE_AUDIO_DATA].raw && s[MXQ_SLOT_WRITE_VIDEO_DATA].raw &&
           s[MXQ_SLOT_CLOSE_MEDIA_FILE].raw && s[MXQ_SLOT_WRITE_EXTRA_DATA].raw;
}

bool hasMultiStreamSlots(const FileFormatDesc& entry) {
    const FileFormatSlot* s = entry.slots;
    // This slot holds a number, not a function, and must be exactly 1 before the function slots
    // are tested.
    if (s[MXQ_SLOT_MULTI_STREAM_MARKER].value != 1) return false;
    // Both end slots are included, so one null anywhere in the range rejects the entry.
    for (int slot = MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM; slot <= MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM; ++slot)
        if (!s[slot].raw) return false;
    return true;
}

}  // namespace hostkit
