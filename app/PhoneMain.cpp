// The phone build's entry point, the counterpart of main.cpp: the page then
// starts the application through the module.

#include "AppDelegate.h"
#include "phone/PhoneModule.h"

int main()
{
    display::setPhoneApplicationDelegate(NSStringFromClass<AppDelegate>());
    return 0;
}
