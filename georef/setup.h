#pragma once
// Getting the raster and projection libraries ready before their first use.

#include <string>

namespace georef {

/// Registers the raster formats and, on Windows, points the libraries at their data beside the
/// program, where the packages ship it: PROJ's database in "proj", the raster library's datum
/// list in "gdal" (folders named by the user in PROJ_DATA, PROJ_LIB or GDAL_DATA win). Once per
/// process, from any thread.
void initGdal();

/// The last failure the library reported on a thread without a handler of ours (the warper's
/// workers), and forgets it; empty when there was none.
std::string takeUnhandledError();

/// Empty when the libraries find the data files that reading a calibration's projection needs
/// (proj.db, ozi_datum.csv, ozi_ellips.csv); otherwise a message (UTF-8) naming the missing
/// file and where it was looked for.
std::string dataProblem();

} // namespace georef
