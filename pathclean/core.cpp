#include "core.h"

#include "document.h"
#include "fileio.h"

#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kalvex {

namespace {

// Names are compared in the platform's own characters: wide on Windows, where a name outside
// the ANSI code page cannot be narrowed.
bool isHidden(const fs::directory_entry& e) {
    const fs::path::string_type& name = e.path().filename().native();
    if (!name.empty() && name[0] == '.')
        return true;
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(e.path().c_str());
    if (a != INVALID_FILE_ATTRIBUTES &&
        (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
        return true;
#endif
    return false;
}

bool hasMapExtension(const fs::path& p) {
    const fs::path::string_type ext = p.extension().native();
    if (ext.size() != 4 || ext[0] != '.')
        return false;
    auto lower = [](fs::path::value_type c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(ext[1]) == 'm' && lower(ext[2]) == 'a' && lower(ext[3]) == 'p';
}

} // namespace

ScanResult scanFolder(const fs::path& start, const std::function<bool(std::size_t)>& progress) {
    ScanResult result;
    std::vector<fs::path> folders{start};
    std::set<fs::path> seen;
    std::error_code ec;
    const fs::path real = fs::canonical(start, ec);
    seen.insert(ec ? start : real);

    for (std::size_t k = 0; k < folders.size(); ++k) {
        const fs::path folder = folders[k];
        std::vector<fs::path> maps;
        fs::directory_iterator it(folder, fs::directory_options::none, ec);
        if (ec) {
            result.skipped.push_back(folder);
            continue;
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) {
                result.skipped.push_back(folder);
                break;
            }
            const fs::directory_entry& e = *it;
            if (isHidden(e))
                continue;
            std::error_code typeEc;
            if (e.is_directory(typeEc)) {
                // A link back up the tree must not make the walk endless.
                const fs::path canonical = fs::canonical(e.path(), typeEc);
                if (!typeEc && seen.insert(canonical).second)
                    folders.push_back(folder / e.path().filename());
            } else if (hasMapExtension(e.path())) {
                maps.push_back(folder / e.path().filename());
            }
        }
        for (auto& m : maps)
            result.files.push_back(std::move(m));
        if (progress && !progress(result.files.size()))
            break;
    }
    return result;
}

std::string strippedImagePath(std::string_view line) {
    char sep;
    if (line.find('\\') != std::string_view::npos)
        sep = '\\';
    else if (line.find('/') != std::string_view::npos)
        sep = '/';
    else
        return std::string(line);
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == sep)
        --end;
    const std::size_t begin = line.rfind(sep, end == 0 ? 0 : end - 1);
    return std::string(begin == std::string_view::npos || end == 0
                           ? line.substr(0, end)
                           : line.substr(begin + 1, end - begin - 1));
}

StripResult stripImagePath(std::string_view bytes) {
    const calibration::Document doc = calibration::Document::load(bytes);
    if (doc.lineCount() < 28)
        return {StripResult::Damaged, {}};
    const std::string_view image = doc.line(2);
    if (image.find('\\') == std::string_view::npos && image.find('/') == std::string_view::npos)
        return {StripResult::Unchanged, {}};
    std::string out;
    out.reserve(bytes.size() + 2 * doc.lineCount());
    for (std::size_t i = 0; i < doc.lineCount(); ++i) {
        out += i == 2 ? strippedImagePath(image) : std::string(doc.line(i));
        out += "\r\n";
    }
    return {StripResult::Changed, std::move(out)};
}

StripResult::Status rewriteFile(const fs::path& path) {
    StripResult r = stripImagePath(calibration::readFile(path));
    if (r.status == StripResult::Changed)
        calibration::writeFileAtomically(path, r.bytes);
    return r.status;
}

} // namespace kalvex
