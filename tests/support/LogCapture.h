#pragma once

#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

namespace vd::test {

struct LogRecord {
    int level;
    std::string message;
    std::string file;
    int line;
};

// Collects every record that reaches the logger (by default "main") while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger = "main");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& records() const;
    std::vector<std::string> messages() const;
    // Records whose message contains the text.
    std::vector<LogRecord> find(const std::string& text) const;
    void clear();
    // Attaches again, for tests that reconfigure logging.
    void attach();

private:
    log4cplus::Logger m_logger;
    log4cplus::SharedAppenderPtr m_appender;
};

}  // namespace vd::test
