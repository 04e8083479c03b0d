/*
 * Shared by the command-line tools: the reply to a wrong call, the loading of a calibration with
 * its facts, and progress and failure lines on standard error. The caller owns the progress
 * counter and hands it to failed(), so that an error does not continue a line of percentages.
 */
#include "dravolt_common.h"

#include "fileio.h"
#include "platform.h"

#include <iostream>

namespace cli {

int usage(const std::string& why) {
    std::cerr << "dravolt-cli: " << why << "\nСправка: dravolt-cli --help\n";
    return 2;
}

std::optional<Calibration> readCalibration(const std::string& file) {
    try {
        Calibration c;
        c.file = calibration::pathFromUtf8(file);
        c.doc = calibration::Document::load(calibration::readFile(c.file));
        c.facts = dravolt::documentFacts(c.doc);
        if (!c.facts.isOziFile) {
            std::cerr << file << ": не привязка OziExplorer\n";
            return std::nullopt;
        }
        return c;
    } catch (const calibration::Error& e) {
        std::cerr << "dravolt-cli: " << e.what() << "\n";
        return std::nullopt;
    }
}

std::function<bool(double done)> progressOnTerminal(bool quiet, int& shown) {
    if (quiet || !standardErrorIsTerminal())
        return {};
    // shown is captured by reference and must outlive the returned function. With shown at 1, a
    // call with 0.35 prints 20% and 30% and leaves it at 3.
    return [&shown](double done) {
        const int tenth = static_cast<int>(done * 10);
        for (; shown < tenth; ++shown)
            std::cerr << (shown + 1) * 10 << "%" << (shown == 9 ? "\n" : " ") << std::flush;
        return true;
    };
}

int failed(const calibration::Error& e, int shown) {
    if (shown)
        std::cerr << "\n";
    std::cerr << "dravolt-cli: " << e.what() << "\n";
    return 1;
}

} // namespace cli
