// The download server of the installer's tests, under the path the app's tests include it by.
#pragma once

#include "installer/download_server.h"
