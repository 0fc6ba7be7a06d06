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

// The short description of a realm that a host sends a joining client.
struct RealmInfo {
    // The wire form of a live realm; the start area travels in whole tiles.
    static void pack(const boost::shared_ptr<Realm>& realm, DataStream& stream);
    void unpack(DataStream& stream);

    // Records are never equal, so list membership is always false.
    bool operator==(const RealmInfo&) const { return false; }

    std::string name;
    std::uint32_t uid = 0;
    PixelVector size;
    std::uint32_t groundLevel = 0;
    PixelRect startArea;
};

using RealmInfoList = std::vector<RealmInfo>;

// Registers RealmInfo and RealmInfoList into the current scope.
void exportRealmInfo();

}  // namespace vd
