#pragma once
// What dravolt-cli's programs share (dravolt-cli, and the helpers it runs for the commands that
// need the raster library or Qt's painter): how they refuse a call, read the calibrations
// named, and show a long command's progress.

#include "commands.h"
#include "document.h"
#include "error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace cli {

/// Says why the call is wrong and where help is, on standard error; returns exit status 2.
int usage(const std::string& why);

/// A calibration named on the command line, read whole.
struct Calibration {
    std::filesystem::path file;
    calibration::Document doc;
    dravolt::DocumentFacts facts;
};
/// The calibration in file; nothing, after saying why on standard error, where it cannot be
/// read or is no OziExplorer calibration.
std::optional<Calibration> readCalibration(const std::string& file);

/// The share done on standard error, a line a tenth, where a person watches: not quiet, and
/// standard error a terminal; empty otherwise. shown counts the tenths said.
std::function<bool(double done)> progressOnTerminal(bool quiet, int& shown);
/// Says on standard error why the command failed, the line of tenths ended first where it was
/// cut; returns exit status 1.
int failed(const calibration::Error& e, int shown);

} // namespace cli
