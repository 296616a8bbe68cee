#include "extraction/extract.h"
