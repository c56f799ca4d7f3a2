// The entry point: every class registered itself from its own file, so the
// platform's application loop finds the delegate and the scenes' classes by name.

#include "AppDelegate.h"

int main(int argc, char** argv) { return UIApplicationMain(argc, argv, nullptr, NSStringFromClass<AppDelegate>()); }
