/*
 * Stores three independent process-wide flags behind plain getters and setters; setting one leaves
 * the others as they were, so a role change may take several calls.
 */
#include "vd/core/Role.h"

namespace vd::role {

namespace {

bool s_isHost = false;
bool s_isPassthrough = false;
bool s_isStandalone = true;

}  // namespace

bool isHost() { return s_isHost; }

bool isPassthrough() { return s_isPassthrough; }

bool isStandalone() { return s_isStandalone; }

void setHost(bool host) { s_isHost = host; }

void setPassthrough(bool passthrough) { s_isPassthrough = passthrough; }

void setStandalone(bool standalone) { s_isStandalone = standalone; }

}  // namespace vd::role
