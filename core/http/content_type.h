#pragma once
// Extension → MIME type for the "Content-Type" reply header. A fixed, ordered list of rows
// searched front to back with a case-sensitive comparison; no match gives "". The two
// extensions asked on every VOD request ("ts", "m3u8") come first. Lookups allocate
// nothing; the returned strings are static. Safe from any thread.

#include <cstring>

// One row: the type's name, the extension without the dot, the MIME type.
#define ZOV_CONTENT_TYPE_ROWS(ZOV_CONTENT_TYPE) \
    ZOV_CONTENT_TYPE(ts, "ts", "video/MP2T") \
    ZOV_CONTENT_TYPE(m3u8, "m3u8", "application/x-mpegURL") \
    ZOV_CONTENT_TYPE(movie, "movie", "video/x-sgi-movie") \
    ZOV_CONTENT_TYPE(avi, "avi", "video/x-msvideo") \
    ZOV_CONTENT_TYPE(mov, "mov", "video/quicktime") \
    ZOV_CONTENT_TYPE(qt, "qt", "video/quicktime") \
    ZOV_CONTENT_TYPE(mpe, "mpe", "video/mpeg") \
    ZOV_CONTENT_TYPE(mpg, "mpg", "video/mpeg") \
    ZOV_CONTENT_TYPE(mpeg, "mpeg", "video/mpeg") \
    ZOV_CONTENT_TYPE(ext, "ext", "text/x-setext") \
    ZOV_CONTENT_TYPE(tsv, "tsv", "text/tab-separated-values") \
    ZOV_CONTENT_TYPE(rtx, "rtx", "text/richtext") \
    ZOV_CONTENT_TYPE(txt, "txt", "text/plain") \
    ZOV_CONTENT_TYPE(html, "html", "text/html") \
    ZOV_CONTENT_TYPE(xwd, "xwd", "image/x-xwindowdump") \
    ZOV_CONTENT_TYPE(xpm, "xpm", "image/x-xpixmap") \
    ZOV_CONTENT_TYPE(xbm, "xbm", "image/x-xbitmap") \
    ZOV_CONTENT_TYPE(rgb, "rgb", "image/x-rgb") \
    ZOV_CONTENT_TYPE(png, "png", "image/png") \
    ZOV_CONTENT_TYPE(ppm, "ppm", "image/x-portable-pixmap") \
    ZOV_CONTENT_TYPE(pgm, "pgm", "image/x-portable-graymap") \
    ZOV_CONTENT_TYPE(pbm, "pbm", "image/x-portable-bitmap") \
    ZOV_CONTENT_TYPE(pnm, "pnm", "image/x-portable-anymap") \
    ZOV_CONTENT_TYPE(ras, "ras", "image/x-cmu-raster") \
    ZOV_CONTENT_TYPE(tif, "tif", "image/tiff") \
    ZOV_CONTENT_TYPE(tiff, "tiff", "image/tiff") \
    ZOV_CONTENT_TYPE(jpe, "jpe", "image/jpeg") \
    ZOV_CONTENT_TYPE(jpg, "jpg", "image/jpeg") \
    ZOV_CONTENT_TYPE(jpeg, "jpeg", "image/jpeg") \
    ZOV_CONTENT_TYPE(ief, "ief", "image/ief") \
    ZOV_CONTENT_TYPE(gif, "gif", "image/gif") \
    ZOV_CONTENT_TYPE(wav, "wav", "audio/x-wav") \
    ZOV_CONTENT_TYPE(aifc, "aifc", "audio/x-aiff") \
    ZOV_CONTENT_TYPE(aiff, "aiff", "audio/x-aiff") \
    ZOV_CONTENT_TYPE(aif, "aif", "audio/x-aiff") \
    ZOV_CONTENT_TYPE(snd, "snd", "audio/basic") \
    ZOV_CONTENT_TYPE(au, "au", "audio/basic") \
    ZOV_CONTENT_TYPE(ustar, "ustar", "application/x-ustar") \
    ZOV_CONTENT_TYPE(tar, "tar", "application/x-tar") \
    ZOV_CONTENT_TYPE(sv4crc, "sv4crc", "application/x-sv4crc") \
    ZOV_CONTENT_TYPE(sv4cpio, "sv4cpio", "application/x-sv4cpio") \
    ZOV_CONTENT_TYPE(shar, "shar", "application/x-shar") \
    ZOV_CONTENT_TYPE(gtar, "gtar", "application/x-gtar") \
    ZOV_CONTENT_TYPE(cpio, "cpio", "application/x-cpio") \
    ZOV_CONTENT_TYPE(bcpio, "bcpio", "application/x-bcpio") \
    ZOV_CONTENT_TYPE(zip, "zip", "application/zip") \
    ZOV_CONTENT_TYPE(src, "src", "application/x-wais-source") \
    ZOV_CONTENT_TYPE(ms, "ms", "application/x-troff-ms") \
    ZOV_CONTENT_TYPE(me, "me", "application/x-troff-me") \
    ZOV_CONTENT_TYPE(man, "man", "application/x-troff-man") \
    ZOV_CONTENT_TYPE(roff, "roff", "application/x-troff") \
    ZOV_CONTENT_TYPE(texi, "texi", "application/x-texinfo") \
    ZOV_CONTENT_TYPE(texinfo, "texinfo", "application/x-texinfo") \
    ZOV_CONTENT_TYPE(tex, "tex", "application/x-tex") \
    ZOV_CONTENT_TYPE(tcl, "tcl", "application/x-tcl") \
    ZOV_CONTENT_TYPE(sh, "sh", "application/x-sh") \
    ZOV_CONTENT_TYPE(cdf, "cdf", "application/x-netcdf") \
    ZOV_CONTENT_TYPE(nc, "nc", "application/x-netcdf") \
    ZOV_CONTENT_TYPE(latex, "latex", "application/x-latex") \
    ZOV_CONTENT_TYPE(hdf, "hdf", "application/x-hdf") \
    ZOV_CONTENT_TYPE(dvi, "dvi", "application/x-dvi") \
    ZOV_CONTENT_TYPE(csh, "csh", "application/x-csh") \
    ZOV_CONTENT_TYPE(mif, "mif", "application/x-mif") \
    ZOV_CONTENT_TYPE(rtf, "rtf", "application/rtf") \
    ZOV_CONTENT_TYPE(ps, "ps", "application/postscript") \
    ZOV_CONTENT_TYPE(eps, "eps", "application/postscript") \
    ZOV_CONTENT_TYPE(ai, "ai", "application/postscript") \
    ZOV_CONTENT_TYPE(pdf, "pdf", "application/pdf") \
    ZOV_CONTENT_TYPE(oda, "oda", "application/oda") \
    ZOV_CONTENT_TYPE(bin, "bin", "application/octet-stream")

namespace Network {
namespace Http {
namespace Content {
namespace Type {
namespace Private {

#define ZOV_CONTENT_TYPE_DECLARE(type, name, value) \
    struct type {                                   \
        static constexpr const char* Name = name;   \
        static constexpr const char* Value = value; \
    };
ZOV_CONTENT_TYPE_ROWS(ZOV_CONTENT_TYPE_DECLARE)
#undef ZOV_CONTENT_TYPE_DECLARE

// Rows in search order, closed by void.
template <typename Row, typename... Rest>
struct TypeList {
    static const char* Find(const char* extension) {
        return std::strcmp(extension, Row::Name) == 0 ? Row::Value
                                                       : TypeList<Rest...>::Find(extension);
    }
};

template <>
struct TypeList<void> {
    static const char* Find(const char* /*extension*/) { return ""; }
};

#define ZOV_CONTENT_TYPE_LIST(type, name, value) type,
using Rows = TypeList<ZOV_CONTENT_TYPE_ROWS(ZOV_CONTENT_TYPE_LIST) void>;
#undef ZOV_CONTENT_TYPE_LIST

struct FindType {
    // extension: without the leading dot. Never returns null.
    static const char* Find(const char* extension) {
        return extension != nullptr ? Rows::Find(extension) : "";
    }
};

}  // namespace Private
}  // namespace Type
}  // namespace Content
}  // namespace Http
}  // namespace Network
