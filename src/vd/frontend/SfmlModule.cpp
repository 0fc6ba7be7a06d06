#include "vd/frontend/SfmlModule.h"

namespace vd {

void registerSfmlModule()
{
    exportSfmlVectors();
}

}  // namespace vd
