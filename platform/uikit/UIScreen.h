/*
 * Provides one shared screen whose bounds are fixed at 375 by 667.
 */
#pragma once

#include "Foundation.h"

class UIScreen {
public:
    static UIScreen& mainScreen()
    {
        static UIScreen screen;
        return screen;
    }
    CGRect bounds() const { return CGRectMake(0, 0, 375, 667); }
};
