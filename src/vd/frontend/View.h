#pragma once

#include <boost/enable_shared_from_this.hpp>

namespace vd {

// One HTML page of the user interface.
class View : public boost::enable_shared_from_this<View> {
public:
    virtual ~View() = default;

    // Whether the page's focused element takes text (an input field or a text input).
    virtual bool hasInputFocus() const { return false; }
    virtual bool isVisible() const { return true; }
};

}  // namespace vd
