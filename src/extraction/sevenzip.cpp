#include "extraction/sevenzip.h"
