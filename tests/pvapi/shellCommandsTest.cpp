#include "pvapiTestSupport.h"
