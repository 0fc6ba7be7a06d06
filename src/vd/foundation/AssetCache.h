#pragma once

#include <map>
#include <string>

#include <boost/exception/errinfo_file_name.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/python/object_fwd.hpp>

#include "vd/foundation/Exception.h"
#include "vd/foundation/ScriptPath.h"

namespace vd {

// A path from a script or a package that would reach outside the "mods" folder.
// The offending path rides along as boost::errinfo_file_name.
struct UnsafePath : BasicException {
    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};

// Base of the asset caches: content path resolution and a one-hop redirection table.
class AssetCache {
public:
    AssetCache();
    virtual ~AssetCache();

    // Resolves relative against the folder of contentPath, or of the running script
    // when contentPath is empty. Throws UnsafePath when the result leaves "mods".
    static boost::filesystem::path getFullPath(const boost::filesystem::path& relative,
                                               const boost::filesystem::path& contentPath);

    // The registered replacement of path, or path itself; never followed further.
    boost::filesystem::path redirect(const boost::filesystem::path& path) const;

    // Registers to as the replacement of from. Throws UnsafePath when to leaves "mods".
    virtual void redirection(const boost::filesystem::path& from, const boost::filesystem::path& to);
    virtual void clean();

    // Whether the path, read from the working folder, stays inside its "mods" folder.
    // Decided on the text alone: ".." steps are followed, links are not.
    static bool isInsideMods(const boost::filesystem::path& path);
    // Whether a path a peer sent may be opened here: an existing regular file under
    // "mods", relative and without "..", so a peer cannot make us read elsewhere or
    // block on a FIFO.
    static bool isReceivableFile(const boost::filesystem::path& path);
    // Throws UnsafePath for a path outside "mods"; operation names the caller.
    static void requireInsideMods(const boost::filesystem::path& path, const char* operation);

protected:
    std::map<std::string, std::string> m_redirections;
};

// Registers AssetCache and the translation of UnsafePath into the current scope.
void exportAssetCache();

}  // namespace vd
