/*
 * Keeps the target list, built on first use so static registrations find it ready.
 */
#include "Targets.hpp"

namespace kestrova::fuzz {

std::vector<Target>& targets() {
  static auto* list = new std::vector<Target>();
  return *list;
}

}  // namespace kestrova::fuzz
