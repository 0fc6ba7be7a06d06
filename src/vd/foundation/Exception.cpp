/*
 * Records call stacks, turns them into text, and gives engine exceptions a readable form in Python
 * and in the log. A boost::backtrace stores bare addresses when it is constructed; symbols are
 * looked up only when writeStackTrace finds that object inside an exception and prints it. For
 * refusals, the compiler's long function signature is cut down to a qualified name and kept for
 * the life of the program, so that an exception can carry it as a plain pointer.
 */
#include "vd/foundation/Exception.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>

#include <boost/core/demangle.hpp>
#include <boost/python/errors.hpp>
#include <boost/python/exception_translator.hpp>

#include "vd/foundation/Log.h"

namespace boost {

backtrace::backtrace(int frames)
{
    // Sized for the request, then shrunk to what was captured: 100 frames asked for leave at most
    // 62, and a negative count leaves none.
    m_frames.resize(static_cast<std::size_t>(std::max(frames, 0)));
    m_frames.resize(vd::captureStackTrace(m_frames.data(), m_frames.size()));
}

backtrace::~backtrace() = default;

}  // namespace boost

namespace vd {

namespace {

// The reason a refusal carries, else the function that threw: what() of an engine
// exception is only "std::exception".
void translateBasicException(const BasicException& error)
{
    std::string message = error.what();
    if (const std::string* reason = boost::get_error_info<tag_content_info>(error)) {
        message = *reason;
    } else if (const char* const* function = boost::get_error_info<boost::errinfo_api_function>(error)) {
        message = *function;
    }
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
}

}  // namespace

void exportBasicException()
{
    boost::python::register_exception_translator<BasicException>(&translateBasicException);
}

std::size_t captureStackTrace(void** addresses, std::size_t count)
{
    // The cap holds however large the caller's buffer is, and keeps the cast to int in range.
    count = std::min<std::size_t>(count, 62);
    if (count == 0) {
        return 0;
    }
    return static_cast<std::size_t>(::backtrace(addresses, static_cast<int>(count)));
}

std::string getStackSymbol(void* address)
{
    if (address == nullptr) {
        return {};
    }
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(sizeof(void*) * 2) << std::setfill('0')
         << reinterpret_cast<std::uintptr_t>(address);
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
        auto displacement = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
        // Lower case is restored because the stream flags persist. Address 0x40113A in a function
        // starting at 0x401120 gives "000000000040113A: name +0x1a".
        text << ": " << boost::core::demangle(info.dli_sname) << " +0x" << std::nouppercase << std::hex << displacement;
    } else {
        text << ": ???";
    }
    return text.str();
}

void writeStackSymbols(void* const* addresses, std::size_t count, std::ostream& out)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::string frame = getStackSymbol(addresses[i]);
        // A null address yields an empty string and no line.
        if (!frame.empty()) {
            out << frame << '\n';
        }
    }
    out.flush();
}

void writeStackTrace(const boost::exception& exception, std::ostream& out)
{
    // The cast looks at the thrown object's real type, so the trace is found even when it is a
    // separate base class. Without one, nothing is written.
    auto* trace = dynamic_cast<const boost::backtrace*>(&exception);
    if (trace != nullptr && trace->stack_size() > 0) {
        writeStackSymbols(trace->frames().data(), trace->stack_size(), out);
    }
}

std::string qualifiedFunctionName(const char* prettyFunction)
{
    std::string pretty = prettyFunction;
    // The parameter list opens at the first '(' outside template brackets, past any
    // "operator()" whose own parentheses belong to the name.
    int depth = 0;
    std::size_t open = std::string::npos;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        char c = pretty[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == '(' && depth == 0) {
            // For "operator()(int)" this steps over the first pair, so the next '(' opens the
            // parameters. The i >= 8 test keeps i - 8 from wrapping.
            if (pretty.compare(i, 2, "()") == 0 && i >= 8 && pretty.compare(i - 8, 8, "operator") == 0) {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    // With no parenthesis found, open is npos and the whole text is kept.
    std::string head = pretty.substr(0, open);
    // The name is the last word outside template brackets; what precedes it is the return type.
    depth = 0;
    // Scanning backwards, "void vd::Box<int, int>::get" passes the space inside the brackets and
    // stops at the one after void, giving "vd::Box<int, int>::get".
    for (std::size_t i = head.size(); i-- > 0;) {
        char c = head[i];
        if (c == '>') {
            ++depth;
        } else if (c == '<') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            return head.substr(i + 1);
        }
    }
    // Constructors have no return type, so the head is already the name.
    return head;
}

namespace detail {

const char* refusingFunction(const char* prettyFunction)
{
    std::string name = qualifiedFunctionName(prettyFunction);
    if (name.rfind("vd::", 0) == 0) {
        name.erase(0, 4);
    }
    static std::mutex guard;
    static std::set<std::string> names;
    std::lock_guard<std::mutex> lock(guard);
    // Set nodes never move and nothing is erased, so the pointer stays valid after the lock is
    // released. A repeated name returns the stored copy.
    return names.insert(std::move(name)).first->c_str();
}

void logRefusal(const std::string& message, const char* prettyFunction, const char* file, int line)
{
    log4cplus::Logger& logger = mainLogger();
    // Tested first so that a disabled level costs no text conversion; forcedLog does not test it
    // again.
    if (logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) {
        // Refusals quote names and paths from peers and files.
        logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, printable(message, RECORD_LENGTH), file, line, prettyFunction);
    }
}

}  // namespace detail

}  // namespace vd
