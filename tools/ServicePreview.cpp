// kestrova-service-preview: `kestrova preview` as a program of its own, which kestrova-service
// runs as a child for each of its dashboard's pictures. The simulated host a picture is drawn
// in is process-wide, and the service itself holds nothing of the library.

#include <string>
#include <vector>

#include "Commands.hpp"

int main(int argc, char** argv) {
  return kestrova::tools::previewCommand(std::vector<std::string>(argv + 1, argv + argc));
}
