#include "extraction/listing.h"
