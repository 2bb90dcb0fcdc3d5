#include <vector>
#include <nlohmann/json.hpp>
#include <unistd.h>
