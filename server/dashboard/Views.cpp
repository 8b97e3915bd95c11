#include "dashboard/Views.hpp"
