#include "CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <boost/core/demangle.hpp>

namespace vd {

namespace {

constexpr const char* kDumpFile = "vorn.dmp";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::atomic<bool> g_dumped{false};
alignas(16) char g_altStack[64 * 1024];

// Only async-signal-safe calls below: write, open, unlink, backtrace_symbols_fd.
void put(int fd, const char* text)
{
    ssize_t ignored = write(fd, text, std::strlen(text));
    (void)ignored;
}

void putNumber(int fd, unsigned long value, int base)
{
    char buffer[32];
    int i = sizeof(buffer);
    buffer[--i] = '\0';
    do {
        buffer[--i] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && i > 0);
    put(fd, buffer + i);
}

int openDump()
{
    // A new file each time, readable by the owner only: the stack may show private data.
    unlink(kDumpFile);
    return open(kDumpFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void writeStack(int fd)
{
    void* frames[64];
    int count = ::backtrace(frames, 64);
    put(fd, "stack:\n");
    backtrace_symbols_fd(frames, count, fd);
}

// Process, thread and call stack end every dump; the file is closed after them.
void writeTail(int fd)
{
    put(fd, "\nprocess: ");
    putNumber(fd, static_cast<unsigned long>(getpid()), 10);
    put(fd, "\nthread: ");
    putNumber(fd, static_cast<unsigned long>(gettid()), 10);
    put(fd, "\n");
    writeStack(fd);
    close(fd);
}

void onSignal(int signal, siginfo_t* info, void*)
{
    if (!g_dumped.exchange(true)) {
        int fd = openDump();
        if (fd >= 0) {
            put(fd, "vorn crash dump\nsignal: ");
            putNumber(fd, static_cast<unsigned long>(signal), 10);
            put(fd, " (");
            put(fd, sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
            put(fd, ")\naddress: 0x");
            putNumber(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
            writeTail(fd);
        }
    }
    // The handler was reset to the default on entry: raising again ends the process.
    raise(signal);
}

void onTerminate()
{
    if (!g_dumped.exchange(true)) {
        int fd = openDump();
        if (fd >= 0) {
            put(fd, "vorn crash dump\nterminate: ");
            if (auto current = std::current_exception()) {
                try {
                    std::rethrow_exception(current);
                } catch (const std::exception& e) {
                    put(fd, boost::core::demangle(typeid(e).name()).c_str());
                    put(fd, ": ");
                    put(fd, e.what());
                } catch (...) {
                    put(fd, "unknown exception");
                }
            } else {
                put(fd, "no exception");
            }
            writeTail(fd);
        }
    }
    std::abort();
}

}  // namespace

void installCrashDump()
{
    // backtrace loads its unwinder on first use; do that now rather than in a handler.
    void* warm[1];
    ::backtrace(warm, 1);

    stack_t altStack{};
    altStack.ss_sp = g_altStack;
    altStack.ss_size = sizeof(g_altStack);
    sigaltstack(&altStack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        sigaction(signal, &action, nullptr);
    }
    std::set_terminate(onTerminate);
}

}  // namespace vd
