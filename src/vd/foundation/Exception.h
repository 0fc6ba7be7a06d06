#pragma once

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/exception/all.hpp>

namespace boost {

// The native call stack at construction, innermost frame first. A virtual base of
// every engine exception, so each one knows where it was raised from.
class backtrace {
public:
    explicit backtrace(int frames = 32);
    virtual ~backtrace();

    std::size_t stack_size() const { return m_frames.size(); }
    void* return_address(std::size_t index) const { return m_frames[index]; }
    const std::vector<void*>& frames() const { return m_frames; }

private:
    std::vector<void*> m_frames;
};

}  // namespace boost

namespace vd {

struct BasicException : virtual boost::exception, virtual std::exception, virtual boost::backtrace {};

struct FileNotFound : BasicException {};
struct FileReadError : BasicException {};
struct ContentNameCollision : BasicException {};
struct ComponentOrderError : BasicException {};

typedef boost::error_info<struct tag_content_info_, std::string> tag_content_info;

// Captures up to count (at most 62) return addresses of the calling thread, skipping none.
std::size_t captureStackTrace(void** addresses, std::size_t count);

// "ADDRESS: symbol +0xdisp", "ADDRESS: ???" when the address has no symbol, "" for 0.
std::string getStackSymbol(void* address);

// Each non-empty frame text on its own line, then a flush.
void writeStackSymbols(void* const* addresses, std::size_t count, std::ostream& out);

// The exception's captured call stack, when it has one with at least one frame.
void writeStackTrace(const boost::exception& exception, std::ostream& out);

// "ret ns::Class::method(args) const" -> "ns::Class::method".
std::string qualifiedFunctionName(const char* prettyFunction);

}  // namespace vd
