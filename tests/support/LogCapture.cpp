/*
 * Hooks an appender of its own into a log4cplus logger and keeps a copy of each event handed to
 * it, so a test can read back what was logged. The list lives in the appender, and the query
 * methods read it from there until destruction detaches the appender.
 */
#include "support/LogCapture.h"

#include <log4cplus/spi/loggingevent.h>

#include "vd/foundation/Log.h"
#include "vd/foundation/Mistake.h"

namespace vd::test {

namespace {

class CaptureAppender : public log4cplus::Appender {
public:
    // log4cplus expects destructorImpl() in the most derived destructor, while close() still
    // dispatches to this class.
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}
    std::vector<LogRecord> records;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        records.push_back({event.getLogLevel(), event.getMessage(), event.getFile(), event.getLine()});
    }
};

CaptureAppender& capture(const log4cplus::SharedAppenderPtr& appender)
{
    // The cast holds because the constructor makes m_appender a CaptureAppender and nothing here
    // replaces it.
    return static_cast<CaptureAppender&>(*appender);
}

}  // namespace

LogCapture::LogCapture(const std::string& logger)
    : m_logger(logger == "main" ? mainLogger() : log4cplus::Logger::getInstance(logger)), m_appender(new CaptureAppender)
{
    m_appender->setName(LOG4CPLUS_TEXT("test-capture"));
    attach();
    // A capture is a new reader of the log: a mistake an earlier test met is told to it.
    forgetMistakes();
}

LogCapture::~LogCapture()
{
    m_logger.removeAppender(m_appender);
}

void LogCapture::attach()
{
    m_logger.removeAppender(m_appender);
    m_logger.addAppender(m_appender);
}

// The reference is to the live list: later logging extends it and clear() empties it, while
// messages() and find() return copies.
const std::vector<LogRecord>& LogCapture::records() const { return capture(m_appender).records; }

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> out;
    for (const auto& record : records()) {
        out.push_back(record.message);
    }
    return out;
}

std::vector<LogRecord> LogCapture::find(const std::string& text) const
{
    std::vector<LogRecord> out;
    for (const auto& record : records()) {
        if (record.message.find(text) != std::string::npos) {
            out.push_back(record);
        }
    }
    return out;
}

void LogCapture::clear() { capture(m_appender).records.clear(); }

}  // namespace vd::test
