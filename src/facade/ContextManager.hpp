#pragma once

namespace kestrova {

// Carries the check-in; one shared instance, made on first use and never destroyed.
class ContextManager {
 public:
  static ContextManager& shared();
  // Builds the Context, sends it, and hands the answer (or its absence) to RestrictionManager.
  void sendContext();

 private:
  ContextManager() = default;
};

}  // namespace kestrova
