#pragma once

#include "base/error.h"
#include "platform/seam.h"
