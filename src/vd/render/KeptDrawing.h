#pragma once

namespace vd {

// A renderable that can tell, before it draws, whether it would draw what it drew last
// time, its view aside (the frame compares views itself). A background made only of
// such renderables is kept between frames instead of drawn anew.
class KeptDrawing {
public:
    virtual ~KeptDrawing() = default;
    virtual bool drawsAsBefore() = 0;
};

}  // namespace vd
