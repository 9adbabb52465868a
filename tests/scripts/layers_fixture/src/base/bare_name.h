// Includes by a bare name a header that is not beside it: only an include path finds it.
#include "seam.h"
