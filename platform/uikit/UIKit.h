#pragma once
// Everything of the platform's UI layer in one include.

#include "Console.h"
#include "Device.h"
#include "Foundation.h"
#include "RunLoop.h"
#include "Settings.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIColor.h"
#include "UIControls.h"
#include "UIImage.h"
#include "UIScreen.h"
#include "UIStoryboard.h"
#include "UITableView.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UserEvent.h"
