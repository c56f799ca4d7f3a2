/*
 * Thin wrappers over the in-process helpers; stopping accepts a null session, which the first fuzz
 * input passes.
 */
#include "FuzzApp.h"

#include "InProcessApplication.h"

namespace fuzz {

std::unique_ptr<display::DisplaySession> startApplication()
{
    return inprocess::startApplication(inprocess::shippedSettings());
}

void stopApplication(std::unique_ptr<display::DisplaySession>& session)
{
    session.reset();
    inprocess::resetPlatform();
}

} // namespace fuzz
