# find_package(Kestrova COMPONENTS Qt): Kestrova::Qt, over Qt 6 Widgets.
include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Widgets)
include("${CMAKE_CURRENT_LIST_DIR}/KestrovaQtTargets.cmake")
set(Kestrova_Qt_FOUND TRUE)
