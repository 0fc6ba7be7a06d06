/*
 * Answers the HTML engine's file requests from disk. A request is first reduced to a checked
 * relative path, then tested for existence and type, reported to the watcher if its ending calls
 * for it, and finally opened and sent. Each refusal is logged and answered with an empty response,
 * so the engine is not left waiting. One table of endings decides both the MIME type and the
 * watching.
 */
#include "vd/frontend/DataSource.h"

#include <filesystem>
#include <memory>

#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"

namespace vd {

namespace {

struct Ending {
    const char* ending;
    const char* mimeType;
    bool watched;
};

// First match wins; endings are compared with letter case.
constexpr Ending ENDINGS[] = {
    {".html", "text/html", true},
    {".css", "text/css", true},
    {".js", "application/javascript", true},
    {".jpg", "image/jpeg", false},
    {".jpeg", "image/jpeg", false},
    {".png", "image/png", false},
    {".gif", "image/gif", false},
};

// The result points into the constant table, so it stays valid; null means an unknown ending.
const Ending* findEnding(const std::string& path)
{
    for (const Ending& ending : ENDINGS) {
        std::string_view text(ending.ending);
        // The length test must come first: the unsigned subtraction would wrap around for a path
        // shorter than the ending.
        if (path.size() >= text.size() && path.compare(path.size() - text.size(), text.size(), text) == 0) {
            return &ending;
        }
    }
    return nullptr;
}

// The path made lexical and relative, when it stays inside "mods"; "" otherwise. The
// run folder's "mods" is a link, so the check cannot resolve links.
std::string servedPath(const std::string& requested)
{
    // File calls stop at a NUL character, so they would see a shorter path than the one checked
    // here.
    if (requested.empty() || requested.find('\0') != std::string::npos) {
        return {};
    }
    std::filesystem::path path(requested);
    if (path.has_root_path()) {
        return {};
    }
    // Resolves dots before the check: "mods/a/../b.css" becomes "mods/b.css", while "mods/../x"
    // becomes "x" and is refused below.
    std::filesystem::path normal = path.lexically_normal();
    auto part = normal.begin();
    // Something must follow the first element: "mods" alone ends too early, and "mods/" yields an
    // empty second element.
    if (part == normal.end() || *part != "mods" || ++part == normal.end() || part->empty()) {
        return {};
    }
    for (const auto& element : normal) {
        if (element == "..") {
            return {};
        }
    }
    return normal.generic_string();
}

}  // namespace

VornDataSource::VornDataSource(std::function<void(const std::string&)> watchFile) : m_watchFile(std::move(watchFile))
{
}

std::string VornDataSource::mimeType(const std::string& path)
{
    const Ending* ending = findEnding(path);
    return ending ? ending->mimeType : "";
}

bool VornDataSource::isWatched(const std::string& path)
{
    const Ending* ending = findEnding(path);
    return ending && ending->watched;
}

void VornDataSource::onRequest(unsigned requestId, const std::string& requested)
{
    std::string path = servedPath(requested);
    std::error_code error;
    // The overload taking an error code reports a failed lookup as false instead of throwing.
    if (path.empty() || !std::filesystem::exists(path, error)) {
        VD_WARN("UI requested file that does not exist: " << printable(requested));
        sendResponse(requestId, 0, nullptr, "");
        return;
    }
    if (!std::filesystem::is_regular_file(path, error)) {
        VD_WARN("UI requested a path that is not a file: " << printable(requested));
        sendResponse(requestId, 0, nullptr, "");
        return;
    }
    const Ending* ending = findEnding(path);
    if (ending && ending->watched && m_watchFile) {
        // Reported before opening, so a page that cannot be read yet is still watched.
        m_watchFile(path);
    }
    std::shared_ptr<File> file;
    try {
        file = File::open(path);
    } catch (const std::exception&) {
        VD_WARN("UI requested file that cannot be read: " << printable(requested));
        sendResponse(requestId, 0, nullptr, "");
        return;
    }
    // An unknown ending is still served, with an empty MIME type. The file object must live until
    // this call returns, because the data belongs to it.
    sendResponse(requestId, static_cast<std::size_t>(file->size()), file->data(), ending ? ending->mimeType : "");
}

}  // namespace vd
