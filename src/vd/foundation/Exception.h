#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/assert/source_location.hpp>
#include <boost/exception/all.hpp>
#include <boost/throw_exception.hpp>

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
// A reader lost its place in a stream: what follows cannot be found, so the rest of it
// is dropped, and a peer is asked for the whole again.
struct StreamOutOfStep : FileReadError {};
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

namespace detail {

// "Class::method" of a pretty function name, the engine's namespace left out, kept for
// the life of the process (exceptions carry it as a plain pointer).
const char* refusingFunction(const char* prettyFunction);

// The ERROR record of a refusal, carrying the refusing function, file and line.
void logRefusal(const std::string& message, const char* prettyFunction, const char* file, int line);

template <class E>
[[noreturn]] void refuse(const E& exception, const std::string& message, const char* prettyFunction, const char* file,
                         int line)
{
    logRefusal(message, prettyFunction, file, line);
    exception << ::boost::errinfo_api_function(refusingFunction(prettyFunction));
    // Scripts see the reason of an engine exception as its text.
    if (!::boost::get_error_info<tag_content_info>(exception)) {
        exception << tag_content_info(message);
    }
    ::boost::throw_exception(exception, ::boost::source_location(file, static_cast<std::uint_least32_t>(line),
                                                                 prettyFunction));
}

}  // namespace detail

}  // namespace vd

// Refuses the operation: an ERROR record of the message (a std::string) with this
// function, file and line, then the engine exception given, which carries the function
// as errinfo_api_function and the throw site. Extra error infos ride on the exception:
// VD_REFUSE(FileReadError() << boost::errinfo_file_name(name), "...").
#define VD_REFUSE(exception, message) \
    ::vd::detail::refuse((exception), (message), __PRETTY_FUNCTION__, __FILE__, __LINE__)
