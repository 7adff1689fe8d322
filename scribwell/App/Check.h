#pragma once
// The health check type lives with the health report.
#include "scribwell/Setup/Check.h"
