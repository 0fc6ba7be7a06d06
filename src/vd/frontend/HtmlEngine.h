#pragma once

#include <memory>
#include <string>

namespace vd {

// One web session of the HTML engine: cookies, data sources, the views made in it.
class HtmlSession {
public:
    virtual ~HtmlSession() = default;
    virtual void clearCookies() = 0;
    virtual void release() = 0;
};

// The HTML engine behind the user interface. The GUI manager talks only to this
// interface; the backend is chosen when the front end is built.
class HtmlEngine {
public:
    struct Config {
        int remoteDebuggingPort = 1337;
    };
    struct Preferences {
        bool enablePlugins = false;
        bool enableWebSecurity = true;
        bool allowFileAccessFromFileUrl = true;
    };

    virtual ~HtmlEngine() = default;

    virtual void initialize(const Config& config) = 0;
    // An empty data path makes an in-memory session.
    virtual std::shared_ptr<HtmlSession> createSession(const std::string& dataPath,
                                                       const Preferences& preferences) = 0;
    // Runs the engine's pending work; once per frame.
    virtual void update() = 0;
    virtual void shutdown() = 0;

    // The backend this build uses.
    static std::unique_ptr<HtmlEngine> makeDefault();
};

}  // namespace vd
