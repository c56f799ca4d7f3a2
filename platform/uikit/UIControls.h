#pragma once
// Labels, image views and the controls that send actions: one header each.

#include "UIControl.h"
#include "UILabel.h"
#include "UIImageView.h"
#include "UIButton.h"
#include "UIBarButtonItem.h"
#include "UISegmentedControl.h"
#include "UISearchBar.h"
