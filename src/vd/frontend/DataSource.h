#pragma once

#include <functional>
#include <string>

#include "vd/frontend/HtmlEngine.h"

namespace vd {

// Serves the user-interface files of the packages under "asset://vorn": the bytes of
// the file at the requested path under the working folder, with a MIME type by the
// path's ending. Only paths that lie under "mods" once normalised are served.
class VornDataSource : public HtmlDataSource {
public:
    // `watchFile` is told every page, style sheet and script served, so that changes
    // on disk can reload the views.
    explicit VornDataSource(std::function<void(const std::string&)> watchFile);

    // The MIME type of a path's ending, compared with letter case; "" when unknown.
    static std::string mimeType(const std::string& path);
    // Whether a change of a file with this ending should reload the views.
    static bool isWatched(const std::string& path);

protected:
    void onRequest(unsigned requestId, const std::string& path) override;

private:
    std::function<void(const std::string&)> m_watchFile;
};

}  // namespace vd
