#include "base/result.h"
#include "wire/records.h"
