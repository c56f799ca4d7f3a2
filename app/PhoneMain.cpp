// The phone build's entry point, the counterpart of main.cpp: registers every
// class; the page then starts the application through the module.

#include "AppDelegate.h"
#include "ApplicationClasses.h"
#include "phone/PhoneModule.h"

int main()
{
    registerApplicationClasses();
    display::setPhoneApplicationDelegate(NSStringFromClass<AppDelegate>());
    return 0;
}
