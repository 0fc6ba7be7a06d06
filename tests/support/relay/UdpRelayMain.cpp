// udp_relay HOST_PORT [--loss R] [--delay MS] [--jitter MS] [--reorder R] [--duplicate R] [--bunch MS]
//           [--seed N]
// A lossy link between guests and a host on 127.0.0.1 for the end-to-end run; with --bunch it
// lets datagrams go only every that many ms, all held ones at once. Options after "--then-"
// take effect at SIGUSR1, on top of the others. An option sets
// both directions; with "to-host-" or "to-guest-" after the dashes (--to-guest-loss 0.1) only
// that one. Prints the port guests connect to, then relays until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/UdpRelay.h"

namespace {

bool set(vd::test::LinkConditions& link, const std::string& name, const std::string& value)
{
    try {
        if (name == "loss") {
            link.loss = std::stod(value);
        } else if (name == "delay") {
            link.delayMs = std::stoi(value);
        } else if (name == "jitter") {
            link.jitterMs = std::stoi(value);
        } else if (name == "reorder") {
            link.reorder = std::stod(value);
        } else if (name == "duplicate") {
            link.duplicate = std::stod(value);
        } else if (name == "bunch") {
            link.bunchMs = std::stoi(value);
        } else if (name == "seed") {
            link.seed = std::uint32_t(std::stoul(value));
        } else {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: udp_relay HOST_PORT [--loss R] [--delay MS] [--jitter MS] [--reorder R] "
                        "[--duplicate R] [--bunch MS] [--seed N] (or --to-host-NAME / --to-guest-NAME for one direction)\n";
    if (argc < 2 || (argc % 2) != 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    const long hostPort = std::strtol(argv[1], nullptr, 10);
    if (hostPort <= 0 || hostPort > 65535) {
        std::fputs(usage, stderr);
        return 2;
    }
    vd::test::LinkConditions toHost;
    vd::test::LinkConditions toGuest;
    // What SIGUSR1 turns the link into: the options after "then-" (--then-to-host-bunch 1000)
    // on top of the others.
    vd::test::LinkConditions thenToHost;
    vd::test::LinkConditions thenToGuest;
    bool later = false;
    for (const bool then : {false, true}) {
        if (then) {
            thenToHost = toHost;
            thenToGuest = toGuest;
        }
        for (int at = 2; at + 1 < argc; at += 2) {
            std::string name = argv[at];
            const std::string value = argv[at + 1];
            if (name.rfind("--", 0) != 0) {
                std::fputs(usage, stderr);
                return 2;
            }
            name = name.substr(2);
            if ((name.rfind("then-", 0) == 0) != then) {
                continue;
            }
            if (then) {
                name = name.substr(5);
                later = true;
            }
            vd::test::LinkConditions& host = then ? thenToHost : toHost;
            vd::test::LinkConditions& guest = then ? thenToGuest : toGuest;
            bool known = false;
            if (name.rfind("to-host-", 0) == 0) {
                known = set(host, name.substr(8), value);
            } else if (name.rfind("to-guest-", 0) == 0) {
                known = set(guest, name.substr(9), value);
            } else {
                known = set(host, name, value) && set(guest, name, value);
            }
            if (!known) {
                std::fprintf(stderr, "udp_relay: bad option --%s %s\n%s", name.c_str(), value.c_str(), usage);
                return 2;
            }
        }
    }
    // The relay's thread inherits the mask, so the signals come only to the wait below.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    vd::test::UdpRelay relay(static_cast<std::uint16_t>(hostPort), toHost, toGuest);
    std::cout << relay.port() << std::endl;
    int signal = 0;
    while (sigwait(&stopping, &signal) == 0 && signal == SIGUSR1) {
        if (later) {
            relay.setConditions(thenToHost, thenToGuest);
        }
    }
    return 0;
}
