// The library's only two exports.
#include "log/ZQLog.h"
#include "plugin/EntryPoints.h"

// The table is static, so the host frees nothing; an entry with fourcc 0 ends it.
extern "C" MXQ_EXPORT const FileFormatDesc* GetFileFormats(void) {
    logFormat(u"mx_avi.dll: Return file formats...");
    return plugin::singleStreamTable;
}

extern "C" MXQ_EXPORT const FileFormatDesc* GetFileMultiStreamFormats(void) {
    // %ls takes a UTF-16 string, hence the u literal.
    logFormat(u"mx_%ls: GetFileMultiStreamFormats... \n", u"qorn");
    return plugin::multiStreamTable;
}
