#pragma once
// The setup record lives with the setup pieces.
#include "scribwell/core/Setup/SetupState.h"
