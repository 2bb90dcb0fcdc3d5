#include <unistd.h>
#include <nlohmann/json.hpp>
#include <vector>
