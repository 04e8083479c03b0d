/*
 * Builds a synthetic calibration in memory, with CRLF line breaks: a fixed header, as many Point
 * lines as the requested size leaves room for, and a fixed tail.
 */
#pragma once
// A calibration document of the largest size the commands are built for.

#include <string>

namespace bench {

inline std::string largeCalibration(int lines = 65535) {
    std::string s =
        "OziExplorer Map Data File Version 2.2\r\nSheet\r\nsheet.png\r\n1 ,Map Code,\r\n"
        "Pulkovo 1942 (2),WGS 84,   0.0000,   0.0000,WGS 84\r\nReserved 1\r\nReserved 2\r\n"
        "Magnetic Variation,,,E\r\nMap Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No\r\n";
    // Counts the lines written so far, starting with the 9 of the header; stopping at lines - 12
    // leaves room for the tail. The default gives 65,514 points, and a request below 21 still
    // gives 21 lines.
    int n = 9;
    for (int i = 0; n < lines - 12; ++i, ++n)
        s += "Point" + std::to_string(i % 100 / 10) + std::to_string(i % 10) + ",xy," +
             std::to_string(100 + i % 4000) + ",  226,in, deg,  55," + std::to_string(10 + i % 40) +
             ".123400,N,  37, 30.0000,E, grid,   ,           ,"
             "           ,N\r\n";
    s += "Projection Setup,,,,,,,,,,\r\nMap Feature = MF ; Map Comment = MC\r\n"
         "MMPNUM,4\r\nMMPXY,1,0,0\r\nMMPXY,2,4000,0\r\nMMPXY,3,4000,3000\r\nMMPXY,4,0,3000\r\n"
         "MMPLL,1,  37.000000,  56.000000\r\nMMPLL,2,  37.500000,  56.000000\r\n"
         "MMPLL,3,  37.500000,  55.750000\r\nMMPLL,4,  37.000000,  55.750000\r\n"
         "MM1B,4.0\r\n";
    return s;
}

} // namespace bench
