#pragma once

#include "uikit/UIViewController.h"

// A plain screen with nothing beyond the platform's own.
class ViewController : public UIViewController {
};
