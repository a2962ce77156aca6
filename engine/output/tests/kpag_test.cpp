#include "text_support.h"
