// The document: load, save and load again gives the same lines; a merge keeps the line's
// field count.

#include "document.h"
#include "fields.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const calibration::Document doc = calibration::Document::load(bytes);
    const calibration::Document again = calibration::Document::load(doc.save());
    // Lines are compared rather than bytes, so the saved text need not match the input byte for
    // byte.
    if (again.lines() != doc.lines() || again.finalLineBreak() != doc.finalLineBreak())
        std::abort();
    if (doc.lineCount() >= 2) {
        const std::string merged = calibration::MergeFields(doc.line(0), doc.line(1));
        // The first argument sets the field count, however many fields the second line has.
        if (calibration::fieldCount(merged) != calibration::fieldCount(doc.line(0)))
            std::abort();
    }
    // The cap of 64 lines bounds the work, since field is called once for each position in a line.
    for (std::size_t i = 0; i < doc.lineCount() && i < 64; ++i) {
        const auto fields = calibration::splitFields(doc.line(i));
        if (fields.size() != calibration::fieldCount(doc.line(i)))
            std::abort();
        // field counts from 1 while the split result counts from 0.
        for (std::size_t n = 0; n < fields.size(); ++n)
            if (calibration::field(doc.line(i), n + 1) != fields[n])
                std::abort();
    }
    (void)calibration::KeywordField(doc, "MMPNUM", 2);
    return 0;
}
