// The marker the memory manager's leak report consults.
#pragma once

#include "values/classes.h"
