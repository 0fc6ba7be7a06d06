#include "vd/frontend/HtmlEngine.h"

namespace vd {

namespace {

// A backend that renders nothing: the interface works end to end without a browser.
class NullSession : public HtmlSession {
public:
    void clearCookies() override {}
    void release() override {}
};

class NullHtmlEngine : public HtmlEngine {
public:
    void initialize(const Config&) override {}
    std::shared_ptr<HtmlSession> createSession(const std::string&, const Preferences&) override
    {
        return std::make_shared<NullSession>();
    }
    void update() override {}
    void shutdown() override {}
};

}  // namespace

std::unique_ptr<HtmlEngine> HtmlEngine::makeDefault()
{
    return std::make_unique<NullHtmlEngine>();
}

}  // namespace vd
