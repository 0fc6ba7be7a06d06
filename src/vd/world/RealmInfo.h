#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

class DataStream;
class Realm;

// The header of one realm as the host tells a joining client: enough to make the realm.
struct RealmInfo {
    RealmInfo() = default;

    // Writes the live realm's header; the start area travels in whole tiles.
    static void pack(const boost::shared_ptr<Realm>& realm, DataStream& stream);
    void unpack(DataStream& stream);

    std::string name;
    std::uint32_t uid = 0;
    PixelVector size;
    std::uint32_t groundLevel = 0;
    // Pixels, a multiple of 16 after unpack.
    PixelRect startArea;

    // Records are never equal, so a membership test on a list is always false.
    bool operator==(const RealmInfo&) const { return false; }
    bool operator!=(const RealmInfo&) const { return true; }
};

typedef std::vector<RealmInfo> RealmInfoList;

// Registers RealmInfo and RealmInfoList into the current scope.
void exportRealmInfo();

}  // namespace vd
