// The entry point: the one place that knows every class, so it registers
// them before handing control to the platform's application loop.

#include "AppDelegate.h"
#include "ApplicationClasses.h"

int main(int argc, char** argv)
{
    registerApplicationClasses();
    return UIApplicationMain(argc, argv, nullptr, NSStringFromClass<AppDelegate>());
}
