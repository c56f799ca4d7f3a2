#pragma once
// JSON values, their parsing and writing, in one include.

#include "JSONValue.h"
#include "JSONWriter.h"
#include "UTF8.h"
