#pragma once
// GDAL reports errors through a handler of the calling thread: while one of these lives, they
// are kept quiet, and the last one's text is the reason we give.

#include <cpl_error.h>

#include <string>

namespace georef {

class QuietGdal {
public:
    QuietGdal() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
    /// GDAL's last message, or the fallback when it gave none.
    static std::string reason(const char* fallback = "") {
        const char* m = CPLGetLastErrorMsg();
        return m && *m ? m : fallback;
    }
};

} // namespace georef
